#!/usr/bin/env bash
# gen_test.sh VORN FIXTURE
# Runs `vorn gen` of the built binary over copies of the Angular fixture project: the profile of
# each of its four views, the memory-form page of its login view, the navigation page of its
# menu view, the expressions of every publication and every layout; then, one row each, a view changed so that one check of those pages fails with its
# message. A row is a file, a Perl substitution over it and the message the page must fail with.
fixture=${2:?usage: gen_test.sh path/to/vorn fixture-dir}
. "$(dirname "$0")/../../../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }

project=$work/project
# The project with the platform template of the layout tests beside its templates.
fresh() {
  rm -rf "$project"
  cp -R "$fixture" "$project"
  cp "$fixture/../platform.html" "$project/herd/gen/templates/platform.html"
}
gen_run() {
  status=0
  (cd "$project" && "$vorn" gen) >"$work/out" 2>"$work/err" || status=$?
}
# expect_file NAME FILE WANT: the generated FILE below web/ holds exactly WANT.
expect_file() {
  local got
  got=$(cat "$project/web/$2" 2>/dev/null)
  if [ "$got" = "$3" ]; then ok "$1"; else fail "$1: web/$2 holds"; echo "$got"; fi
}

fresh
gen_run
if [ "$status" != 0 ]; then fail "gen over the fixture: status $status"; cat "$work/err"; fi
expect_file "four views, four profiles" profiles.txt 'login memory-form
menu navigation
orders read
plain compatibility'
expect_file "the login page" form.txt 'login herd/views/login.view.vorn form=login-form title=app.login.title method=auth.signIn input=app.login-input profile=memory-form
button=sign-in app.login.submit solid reset=app.login.done default=app.login.failed
web=./auth authWeb mock=./auth.mock authMock
fields=[email email app.login-email text app.login.email autocomplete=email][password password password password app.login.password]
errors=map[] 0 initial=map[email: password:]'
expect_file "the navigation page" navigation.txt 'menu herd/views/menu.view.vorn title=app.menu.title contract=set profile=navigation
permissions=[canEdit app.edit]
nodes=(head core.heading app.menu.heading)(intro core.text app.menu.intro)(pages core.navigation app.menu.nav(a core.action app.menu.orders href=/orders if canEdit=true(caption field app.menu.orders)))
messages= app.menu.heading app.menu.intro app.menu.nav app.menu.orders app.menu.title core.error.generic core.status.loading'

expect_file "publications: shared expressions in walk order" publication.txt 'login $vorn:code packed=yes
  Binding declaration.value
  Binding runtime.read("state.login", scope)
  Binding runtime.read("request.signIn.pending", scope)
  Effect "invoke"
  Binding runtime.read("state.login.email", scope)
  Binding runtime.read("state.login.password", scope)
  Effect "form:errors"
  Effect "message"
  Effect "state:set"
  Value declaration.value
  Effect "form:accept"
menu $vorn:code packed=yes
  Binding declaration.value
  Effect "navigate"
  Condition portableEqual(runtime.read("access.canEdit", scope), declaration.value)
orders $vorn:code packed=yes
  Binding declaration.value
  Binding runtime.read("state.query.search", scope)
  Binding runtime.read("state.query", scope)
  Binding (runtime.read("resource.records.data.items", scope) ?? declaration.fallback)
plain $vorn:code packed=yes'
expect_file "layouts against the fixture platform template" layout.txt 'login main:0  slot0  control0
menu main:0  slot0 slot1 slot2  control0 control1 control2 control3
orders main:0  slot0  control0 control1
plain main:0  slot0  control0'

# row VIEW FILE SUBSTITUTION [FILE SUBSTITUTION]... MESSAGE: each FILE (below herd/views)
# changed by its Perl substitution fails the page of VIEW (login or menu) with
# "herd/views/VIEW.view.vorn: MESSAGE"; every substitution must change its file.
row() {
  local view=$1 template path file
  shift
  local message=${!#}
  fresh
  if [ "$view" = login ]; then template=form.tmpl path=/login; else template=navigation.tmpl path=/menu; fi
  while [ $# -gt 1 ]; do
    file=$project/herd/views/$1
    cp "$file" "$work/before"
    perl -0pi -e "$2" "$file"
    if cmp -s "$work/before" "$file"; then fail "$message: '$2' changes nothing"; return; fi
    shift 2
  done
  echo "gen:views:load --out-root=web --select='view:use --id=$view --path=$path' --body='gen:force --tmpl $template --out page.txt'" >"$project/herd/gen.vorn"
  gen_run
  if [ "$status" != 0 ] && grep -qF -- "herd/views/$view.view.vorn: $message" "$work/err"; then ok "$view: $message"
  else fail "$view: $message: status $status"; cat "$work/err"; fi
}

row login login.view.vorn 's/--type=app.login-input --initial/--type=app.login-draft --initial/' \
  'expected a local form record with a memory-only JSON method returning a boolean'
row login login.view.vorn 's/access:require --permission=app.sign-in/access:use --name=signIn --permission=app.sign-in/' \
  'form must require the published method permission'
row login portable.catalog.vorn 's/(--path=\/login --access=authenticated) --permission=app.sign-in/$1/' \
  'route must enforce the form permission'
row login login.view.vorn 's/--spacing=normal/--spacing=small/' \
  'unsupported screen layout, texts or events'
row login login.view.vorn 's/(bind:add --property=value --from=state.login --mode=two-way\n)/$1enabled:when --from=request.signIn.pending --equals=false\n/' \
  'unsupported form attributes or bindings'
row login login.view.vorn 's/--name=emphasis --value=primary/--name=emphasis --value=secondary/' \
  "expected one primary submit action tied to the method's busy state"
row login login.view.vorn 's/ --concurrency=single//' \
  'invalid single-submit effect or input mapping'
row login portable.catalog.vorn 's/(add --name=email --type=app.login-email) --required=true/$1 --required=false/' \
  'each input must be a required field directly bound to the form record'
row login login.view.vorn 's/(--id=email --from=state.login.email) --mode=edit/$1 --mode=display/' \
  'unsupported form field email'
row login portable.catalog.vorn 's/--settings="prop:set --name=autocomplete --value=email"/--settings=<<EOF_SETTINGS\nprop:set --name=autocomplete --value=email\nprop:set --name=submitKey --value=enter\nEOF_SETTINGS/' \
  'unsupported form-field presentation email'
row login portable.catalog.vorn 's/type:simple:add --name=login-email --base=email/type:implemented:add --name=login-email --base=email --go-package=example.com\/angular\/mail --go-name=Mail --ts-module=.\/mail --ts-name=mail/' \
  'unsupported custom form validator app.login-email'
row login portable.catalog.vorn 's/--name=core.text-field --value-property=value/--name=core.choice-field --value-property=value/' \
  'unsupported form-field component core.choice-field'
# A third input of a number type: its initializer resolves, and is no text.
row login \
  portable.catalog.vorn 's/(add --name=password --type=password --required=true\n)/$1add --name=age --type=integer --required=true\n/' \
  login.view.vorn 's/"password":""\}/"password":"","age":0}/g; s/(bind --name=password --from=state.login.password\n)/$1bind --name=age --from=state.login.age\n/; s/(field:add --id=password [^\n]*\n)/$1field:add --id=age --from=state.login.age --mode=edit --body="text:set --role=label --key=app.login.email"\n/' \
  'static text fields need string initializers'
# A non-empty secret in the form record is refused by the renderer projection, before the
# page's own check of secret initializers.
row login login.view.vorn "s/\"password\":\"\"/\"password\":\"x\"/g" \
  'renderer state login contains a nonempty secret'
row login login.view.vorn 's/message --key=app.login.done\n//' \
  'success must reset the form and show a plain message'
row login login.view.vorn 's/otherwise --body="message --key=app.login.failed"/otherwise --body=<<EOF_OTHERWISE\nmessage --key=app.login.failed\nmessage --key=app.login.done\nEOF_OTHERWISE/' \
  'each failure owns one message or field-error effect'
row login login.view.vorn 's/otherwise --body="message --key=app.login.failed"/otherwise --body="form:errors --form=login-form --from=failure"/' \
  'unsupported failure effect'
row login login.view.vorn 's/otherwise --body="message --key=app.login.failed"\n//' \
  'failure handler needs a default message'

row menu menu.view.vorn 's/text:set --role=title --key=app.menu.title\n//' \
  'static navigation needs a plain screen title'
row menu menu.view.vorn 's/access:use --name=canEdit --permission=app.edit/access:require --permission=app.edit/; s/visible:when --from=access.canEdit --equals=true\n//' \
  'static navigation requires named permission checks without arguments'
row menu menu.view.vorn 's/(access:use [^\n]*\n)/$1state:add --name=secret --type=password --sensitive=true --initial-value=\x27""\x27\n/' \
  'state secret is not a local constant'
row menu menu.view.vorn 's/(visible:when --from=access.canEdit --equals=true\n)/$1enabled:when --from=access.canEdit --equals=true\n/' \
  'node a (core.action): unsupported layout, binding, guard, slot or condition'
row menu menu.view.vorn 's/visible:when --from=access.canEdit --equals=true/enabled:when --from=access.canEdit --equals=true/' \
  'node a (core.action): expected a visibility condition on a named permission'
row menu menu.view.vorn 's/--from=state.labels.orders --mode=display/--from=state.labels.note --mode=display/' \
  'node caption (field): expected a translation caption'
row menu menu.view.vorn 's/"orders":"app.menu.orders"/"orders":""/' \
  'node caption (field): expected a constant translation caption'
row menu menu.view.vorn 's/(prop:set --name=intent --value=link\n)/$1prop:set --name=target --value=_self\n/' \
  'node a (core.action): expected an action with one navigation effect'
row menu menu.view.vorn 's/navigate --destination=app.orders/navigate --destination=app.order/' \
  'node a (core.action): expected a fixed published destination'
row menu menu.view.vorn 's/(content:set --body=<<EOF_LINKS\n)/$1component:add --id=g --type=core.group\n/' \
  'node g (core.group): unsupported navigation component'
row menu menu.view.vorn 's/text:set --role=label --key=app.menu.nav\n//' \
  'node pages (core.navigation): expected one plain label message'
row menu menu.view.vorn 's/(--id=head --type=core.heading --body=)"([^"]*)"/$1<<EOF_HEAD\n$2\nprop:set --name=level --value=2\nEOF_HEAD/' \
  'node head (core.heading): unexpected events or properties'
row menu menu.view.vorn 's/(--id=head --type=core.heading --body=)"([^"]*)"/$1<<EOF_HEAD\n$2\ntext:set --role=accessibility-label --key=app.menu.intro\nEOF_HEAD/' \
  'node head (core.heading): expected one plain content message'
row menu menu.view.vorn 's/(content:set --body=<<EOF_CONTENT\n)/$1component:add --id=box --type=core.stack --body="text:set --role=accessibility-label --key=app.menu.intro"\n/' \
  'node box (core.stack): unexpected text roles'

finish
