'use strict';
// Runs the transpiled full client file against the stand-in implementations of @fixture/impl.
const test = require('node:test');
const assert = require('node:assert/strict');
const impl = require('@fixture/impl');
const {createServiceExecutor, serviceCatalogue} = require('./service-clients.js');

// A provider context whose running document carries a copy of the embedded catalogue.
function contextWith(edit = () => {}) {
  const catalogue = JSON.parse(JSON.stringify(serviceCatalogue));
  edit(catalogue);
  return {document: {catalogue}};
}

function observer() {
  const seen = [];
  return {
    seen,
    event(method, typeId, payload) { seen.push(['event', method, typeId, payload]); },
    validateEvent(typeId, payload) { seen.push(['validate', typeId, payload]); },
  };
}

function reset() {
  impl.log.length = 0;
  impl.calls.length = 0;
}

const signal = () => new AbortController().signal;

test('the mock switch picks services and delivery providers alike', async () => {
  for (const mode of ['live', 'mock']) {
    reset();
    const executor = createServiceExecutor(contextWith(), mode === 'mock');
    assert.deepEqual(await executor.execute('orders.get', {id: 'a'}, signal()),
                     {ran: `${mode} orders.get`, input: {id: 'a'}});
    assert.deepEqual(await executor.execute('orders.upload', {}, signal()),
                     {via: `${mode} files.blob`, result: {ran: `${mode} orders.upload`, input: {}}});
    assert.deepEqual(impl.log, [`create orders ${mode}`, `create files.blob ${mode}`]);
  }
});

test('one instance per service and per delivery provider', async () => {
  reset();
  const executor = createServiceExecutor(contextWith(), false);
  await executor.execute('orders.get', {}, signal());
  await executor.execute('orders.list', {}, signal());
  await Promise.all([executor.execute('billing.total', {}, signal()),
                     executor.execute('billing.total', {}, signal())]);
  await executor.execute('orders.upload', {}, signal());
  await executor.execute('orders.upload', {}, signal());
  assert.deepEqual(impl.log, ['create orders live', 'create billing live', 'create files.blob live']);
});

test('an operation the running document does not publish on the Web is unavailable', async () => {
  const unavailable = {code: 'unavailable', outcome: 'rejected', fields: []};
  const cases = [
    ['orders.export', () => {}],
    ['orders.missing', () => {}],
    ['nobody.get', () => {}],
    ['constructor.get', () => {}],
    ['orders.get', (c) => { delete c.services.orders.methods.get.web; }],
    ['orders.get', (c) => { delete c.services.orders; }],
  ];
  for (const [id, edit] of cases) {
    reset();
    const executor = createServiceExecutor(contextWith(edit), false);
    await assert.rejects(executor.execute(id, {}, signal()), (failure) => {
      assert.deepEqual(failure, unavailable, id);
      assert.ok(!(failure instanceof Error), id);
      return true;
    });
    assert.deepEqual(impl.log, [], id);
  }
});

test('implementations that differ from the embedded ones are refused', async () => {
  const cases = [
    ['orders.get', (c) => { c.services.orders.implementation.webName = 'other'; }, 'Incompatible service implementation'],
    ['orders.get', (c) => { c.services.orders.implementation.goPackage = ''; }, 'Incompatible service implementation'],
    ['orders.get', (c) => { delete c.services.orders.implementation; }, 'Incompatible service implementation'],
    ['orders.upload', (c) => { c.transports['files.blob'].webName = 'other'; }, 'Incompatible transport provider files.blob'],
    ['orders.upload', (c) => { delete c.transports['files.blob']; }, 'Incompatible transport provider files.blob'],
    ['orders.upload', (c) => { c.operations['orders.upload'].transport.provider = 'none.here'; }, 'Missing compatible transport provider none.here'],
    ['orders.extra', (c) => { c.services.orders.methods.extra = {web: {}}; }, 'Missing service method orders.extra'],
    ['tools.sync', (c) => { c.services.tools.methods.sync.web = {}; }, 'Missing service provider tools'],
  ];
  for (const [id, edit, message] of cases) {
    reset();
    const executor = createServiceExecutor(contextWith(edit), false);
    await assert.rejects(executor.execute(id, {}, signal()), new Error(message));
  }
});

test('a JSON transport goes through its delivery provider only when it names one', async () => {
  reset();
  const executor = createServiceExecutor(contextWith(), false);
  const attempt = {operation: 'orders.place', id: 'a1'};
  assert.deepEqual(await executor.execute('orders.place', {n: 1}, signal(), attempt),
                   {via: 'live relay.json', result: {ran: 'live orders.place', input: {n: 1}}});
  assert.equal(impl.calls[0].options.attempt, attempt);
  assert.ok(!('eventType' in impl.calls[0].options));
  assert.deepEqual(await executor.execute('orders.plain', {}, signal()),
                   {ran: 'live orders.plain', input: {}});
  assert.deepEqual(impl.calls.map((call) => [call.provider, call.options.method]),
                   [['relay.json', 'orders.place']]);
});

test('emit reaches the hooks until the signal aborts or the executor is disposed', async () => {
  reset();
  const hooks = observer();
  const executor = createServiceExecutor(contextWith(), false, hooks);
  const controller = new AbortController();
  await executor.execute('orders.watch', {}, controller.signal);
  const [call] = impl.calls;
  assert.equal(call.options.eventType, 'shop.status');
  call.options.emit('open');
  assert.deepEqual(hooks.seen, [['validate', 'shop.status', 'open'],
                                ['event', 'orders.watch', 'shop.status', 'open']]);
  controller.abort();
  call.options.emit('closed');
  assert.equal(hooks.seen.length, 2);

  await executor.execute('orders.watch', {}, signal());
  executor.dispose();
  impl.calls[1].options.emit('closed');
  assert.equal(hooks.seen.length, 2);
});

test('events need hooks and an event type', async () => {
  reset();
  const executor = createServiceExecutor(contextWith(), false);
  await executor.execute('orders.watch', {}, signal());
  await executor.execute('orders.upload', {}, signal());
  for (const call of impl.calls) {
    assert.throws(() => call.options.validateEvent(1), new Error('Missing typed event observer'));
    assert.throws(() => call.options.emit(1), new Error('Missing typed event observer'));
  }
  reset();
  const hooked = createServiceExecutor(contextWith(), false, observer());
  await hooked.execute('orders.upload', {}, signal());
  assert.throws(() => impl.calls[0].options.emit(1), new Error('Missing typed event observer'));
});

test('resolve calls the declared resolver, and nothing without one', async () => {
  reset();
  const executor = createServiceExecutor(contextWith(), true);
  assert.deepEqual(await executor.resolve({operation: 'orders.place'}, signal()),
                   {value: 'mock receipt orders.place'});
  assert.equal(await executor.resolve({operation: 'orders.get'}, signal()), undefined);
  const unresolved = createServiceExecutor(
      contextWith((c) => { c.services.orders.methods.get.web.resolve = 'absent'; }), true);
  await assert.rejects(unresolved.resolve({operation: 'orders.get'}, signal()),
                       new Error('Missing service resolver absent'));
});

test('dispose disposes every provider once and ends every lookup', async () => {
  reset();
  const executor = createServiceExecutor(contextWith(), false);
  await executor.execute('orders.upload', {}, signal());
  await executor.execute('billing.total', {}, signal());
  executor.dispose();
  executor.dispose();
  assert.deepEqual(impl.log, ['create orders live', 'create files.blob live', 'create billing live',
                              'dispose files.blob live', 'dispose orders live']);
  await assert.rejects(executor.execute('orders.get', {}, signal()),
                       new Error('Disposed service executor'));
  await assert.rejects(executor.resolve({operation: 'orders.place'}, signal()),
                       new Error('Disposed service executor'));
});
