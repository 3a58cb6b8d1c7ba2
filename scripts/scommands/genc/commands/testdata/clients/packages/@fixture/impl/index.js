'use strict';
// Stand-in implementations: every creation and disposal is logged; handlers answer with where
// they ran; delivery providers keep the options they were called with. Billing has no dispose.
const log = [];
const calls = [];

function service(name, mode, methods, resolvers) {
  return () => {
    log.push(`create ${name} ${mode}`);
    const handlers = {};
    for (const method of methods) {
      handlers[method] = async (input) => ({ran: `${mode} ${name}.${method}`, input});
    }
    const named = {};
    for (const resolver of resolvers) {
      named[resolver] = async (attempt) => ({value: `${mode} ${resolver} ${attempt.operation}`});
    }
    const instance = {methods: handlers, resolvers: named};
    if (name !== 'billing') instance.dispose = () => { log.push(`dispose ${name} ${mode}`); };
    return instance;
  };
}

function delivery(name, mode) {
  return () => {
    log.push(`create ${name} ${mode}`);
    return {
      async execute(input, options) {
        calls.push({provider: name, mode, options});
        return {via: `${mode} ${name}`, result: await options.invoke(input, options)};
      },
      dispose() { log.push(`dispose ${name} ${mode}`); },
    };
  };
}

const orders = ['get', 'list', 'place', 'plain', 'upload', 'watch'];
module.exports = {
  log,
  calls,
  ordersLive: service('orders', 'live', orders, ['receipt']),
  ordersMock: service('orders', 'mock', orders, ['receipt']),
  billingLive: service('billing', 'live', ['total'], []),
  billingMock: service('billing', 'mock', ['total'], []),
  blobLive: delivery('files.blob', 'live'),
  blobMock: delivery('files.blob', 'mock'),
  streamLive: delivery('feed.stream', 'live'),
  streamMock: delivery('feed.stream', 'mock'),
  relayLive: delivery('relay.json', 'live'),
  relayMock: delivery('relay.json', 'mock'),
};
