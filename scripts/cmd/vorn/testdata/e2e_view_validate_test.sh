#!/usr/bin/env bash
# view:validate on a whole project through the binary in scratch projects: the herd and views
# directories, the module manifest and the pulled modules' model scripts, the foundation
# generation source and the view files, each failure reported alone and success silent.
. "$(dirname "$0")/e2e_lib.sh" "$1"

project=$work/project

# fresh: an empty project directory.
fresh() { rm -rf "$project" && mkdir -p "$project"; }

# padded FILE SIZE TEXT: FILE holding TEXT and comment characters up to exactly SIZE bytes.
padded() {
  { printf '%s\n#' "$3"; head -c $(($2 - ${#3} - 3)) /dev/zero | tr '\0' 'x'; echo; } >"$1"
}

fresh
expect_exact "an empty directory" 0 "" -- view:validate
expect_exact "an extra argument" 1 "view:validate takes no arguments" -- view:validate extra

mkdir -p "$project/real"
ln -s real "$project/herd"
expect_exact "herd a link to a directory" 1 "herd must be a directory" -- view:validate
fresh && echo "app --name=shop" >"$project/herd"
expect_exact "herd a file" 1 "herd must be a directory" -- view:validate
fresh && mkdir -p "$project/herd" && : >"$project/herd/views"
expect_exact "herd/views a file" 1 "herd/views must be a directory" -- view:validate
fresh && mkdir -p "$project/herd"
expect_exact "herd without views" 0 "" -- view:validate

mkdir -p "$project/herd/views"
echo 'view:add --id=home --title=Home' >"$project/herd/views/home.view.vorn"
expect_exact "a view without version" 1 "herd/views/home.view.vorn: invalid view metadata" \
  -- view:validate
rm "$project/herd/views/home.view.vorn"

# Modules.
echo 'pull --name=m1' >"$project/herd/_modules.vorn"
expect_exact "a missing checkout is skipped" 0 "" -- view:validate
mkdir -p "$project/.vorn/modules/m1"
echo 'run:script --path=_module_main.vorn' >"$project/.vorn/modules/m1/_module_main.vorn"
expect_exact "a module include cycle" 1 \
  "module m1: invalid model include graph at _module_main.vorn" -- view:validate
echo 'entity:add --name=widget --properties="id:id"' >"$project/.vorn/modules/m1/_module_main.vorn"
expect_exact "a module model" 0 "" -- view:validate
mkdir -p "$project/.vorn/modules/-x"
echo 'run:script --path=_module_main.vorn' >"$project/.vorn/modules/-x/_module_main.vorn"
printf 'pull --name=-x\npull --name=m1\nrun:script --path=nowhere.vorn\n' \
  >"$project/herd/_modules.vorn"
expect_exact "a pull named with a hyphen first is ignored" 0 "" -- view:validate
cat >"$project/herd/_model.vorn" <<'MODEL'
repository:define --name=widgets --doc=Widgets --model=widget --body="implementation:use --name=impl --go-package=example.com/widgets --go-name=Widgets"
MODEL
: >"$project/herd/views/portable.catalog.vorn"
expect_exact "a repository of a module's entity" 0 "" -- view:validate
mv "$project/herd/_modules.vorn" "$project/herd/modules.txt"
expect_exact "the same repository without the module" 1 "repository widgets: unknown model widget" \
  -- view:validate
mv "$project/herd/modules.txt" "$project/herd/_modules.vorn"
rm "$project/herd/_model.vorn" "$project/herd/views/portable.catalog.vorn"
padded "$project/herd/_modules.vorn" 524288 'pull --name=m1'
expect_exact "a manifest of 512 KiB" 0 "" -- view:validate
padded "$project/herd/_modules.vorn" 524289 'pull --name=m1'
expect_exact "a manifest over 512 KiB" 1 "invalid module manifest" -- view:validate
echo 'pull --name=m1' >"$project/herd/real_modules.vorn"
rm "$project/herd/_modules.vorn" && ln -s real_modules.vorn "$project/herd/_modules.vorn"
expect_exact "a manifest link" 1 "invalid module manifest" -- view:validate
rm "$project/herd/_modules.vorn" && mkdir "$project/herd/_modules.vorn"
expect_exact "a manifest directory" 1 "invalid module manifest" -- view:validate
rm -r "$project/herd/_modules.vorn"

# The foundation generation source.
padded "$project/herd/views/foundation.vorn" 2097153 ''
expect_exact "a foundation source over 2 MiB" 1 "invalid foundation generation source" \
  -- view:validate
rm "$project/herd/views/foundation.vorn" && mkdir "$project/herd/views/foundation.vorn"
expect_exact "a foundation source directory" 1 "invalid foundation generation source" \
  -- view:validate
rm -r "$project/herd/views/foundation.vorn"

# foundation TEXT: herd/views/foundation.vorn holding TEXT (printf escapes allowed).
foundation() { printf "$1" >"$project/herd/views/foundation.vorn"; }

fresh && mkdir -p "$project/herd/views"
bridges='foundation:generate --web-module=w --mock-module=m'
while IFS='|' read -r name text want; do
  foundation "$text"
  expect_exact "foundation: $name" 1 "foundation.vorn: $want" -- view:validate
done <<CASES
empty||expected one foundation:generate declaration
two declarations|$bridges\n$bridges\n|expected one foundation:generate declaration
no mock bridge|foundation:generate --web-module=w\n|foundation requires registered live and mock Web bridges
a shell in capitals|$bridges --shell=TRUE\n|foundation shell must be true or false
navigation without shell|$bridges --navigation="navigation:use --entity=a --destination=x.y"\n|foundation navigation requires shell=true
an unknown manager|$bridges --body="manager:use --entity=order --module=crud"\n|unknown foundation manager foundation.order.crud
a manager without module|$bridges --body="manager:use --entity=order"\n|manager:use requires entity and module
CASES
foundation "$bridges --shell=true\n"
expect_exact "a shell without a model" 0 "" -- view:validate
echo 'view:add --id=mine --version=1 --title=Mine' \
  >"$project/herd/views/foundation-shell-home.view.vorn"
expect_exact "a project file a generated view shadows" 1 \
  "generated view shadows project file foundation-shell-home.view.vorn" -- view:validate
rm "$project/herd/views/foundation-shell-home.view.vorn"

# The shop: one crud manager selected, with and without the shell.
cat >"$project/herd/_model.vorn" <<'MODEL'
app --name=shop --go-prefix=example.com/shop --terminal-prefix=SHOP
entity:module:def --type=crud --property:list:list= --property:list:persist=
entity:add --name=product --properties="id:id, title:short_text" --system="module:add --name=crud --property:list:list=title --property:list:persist=title"
MODEL
for shell in "" " --shell=true"; do
  foundation "$bridges --body=\"manager:use --entity=product --module=crud\"$shell\n"
  expect_exact "the shop's crud manager${shell:- without shell}" 0 "" -- view:validate
done

# fixture NAME BODY [OPTIONS]: herd/_model.vorn from standard input and, when $catalogue is
# set, herd/views/portable.catalog.vorn holding it; then the manager(s) BODY selected, with the
# further foundation:generate OPTIONS, with and without the shell. Every generated view and the
# merged catalogue must compile.
catalogue=
fixture() {
  fresh && mkdir -p "$project/herd/views" && cat >"$project/herd/_model.vorn"
  [ -z "$catalogue" ] || printf '%s\n' "$catalogue" >"$project/herd/views/portable.catalog.vorn"
  for shell in "" " --shell=true"; do
    foundation "$bridges --body=\"$2\"${3:-}$shell\n"
    expect_exact "fixture $1${shell:- without shell}" 0 "" -- view:validate
  done
}

fixture "a nested child" "manager:use --entity=order --module=crud" <<'MODEL'
entity:module:def --type=crud --property:list:list= --property:list:persist= --children=
entity:add --name=order --properties="id:id, number:short_text" --system=<<END
module:add --name=crud --property:list:list=number --property:list:persist=number --children=<<KIDS
add --name=lines --entity=order_line --relation=order --property:list:list=quantity --property:list:persist=quantity
KIDS
END
entity:add --name=order_line --relations=order:order --properties="id:id, quantity:quantity"
MODEL
fixture "my_crud" "manager:use --entity=note --module=mine" <<'MODEL'
entity:module:def --type=my_crud --owner:relation="def --required" --property:list:list= --property:list:persist=
entity:add --name=user --label=email --properties=id:id,email:email:required:unique
entity:add --name=note --relations=owner:user --properties="id:id, text:short_text" --system="module:add --name=mine --type=my_crud --owner:relation=owner --property:list:list=text --property:list:persist=text"
MODEL
fixture "personal_row_crud" "manager:use --entity=profile --module=personal_row_crud" <<'MODEL'
entity:module:def --type=personal_row_crud --query:for="def --required" --property:list:persist=
entity:add --name=user --label=email --properties=id:id,email:email:required:unique
entity:add --name=profile --relations=owner:user --properties="id:id, bio:short_text" --system=<<END
module:add --name=personal_row_crud --for="eq --relation=owner --value:context=user.id" --property:list:persist=bio
END
MODEL
fixture "a read-only entity" "manager:use --entity=ledger --module=crud" <<'MODEL'
entity:module:def --type=crud --property:list:list= --property:list:persist=
entity:module:def --type=read_only
entity:add --name=ledger --properties="id:id, code:short_text" --system=<<END
module:add --name=crud --property:list:list=code --property:list:persist=code
module:add --name=read_only
END
MODEL
fixture "a role field" "manager:use --entity=member --module=crud" <<'MODEL'
role:add --name=admin --super
role:add --name=user
entity:module:def --type=crud --property:list:list= --property:list:persist=
entity:add --name=member --properties="id:id, name:short_text, level:role" --system="module:add --name=crud --property:list:list=name,level --property:list:persist=name,level"
MODEL
fixture "summary counters of both kinds" "manager:use --entity=order --module=crud" <<'MODEL'
entity:module:def --type=crud --property:list:list= --property:list:persist=
entity:module:def --type=top_box_counter --query:count=
entity:module:def --type=top_box_time_bucket_counter --query:count= --property:map:time="def --name=timestamp --type=date_time --required"
entity:module:def --type=summary_cards --modules:counters="def --types=top_box_counter,top_box_time_bucket_counter"
entity:add --name=order --properties="id:id, number:short_text, placed:date_time" --system=<<END
module:add --name=crud --property:list:list=number --property:list:persist=number,placed
module:add --name=summary_cards --modules:counters=<<CARDS
module:add --name=total_count --type=top_box_counter
module:add --name=per_day --type=top_box_time_bucket_counter --property:map:time=timestamp=placed
CARDS
END
MODEL
fixture "a password with memory credentials" \
  "manager:use --entity=account --module=crud --credentials=memory" <<'MODEL'
entity:module:def --type=crud --property:list:list= --property:list:persist=
entity:add --name=account --properties="id:id, email:email, secret:password" --system="module:add --name=crud --property:list:list=email --property:list:persist=email,secret"
MODEL

# A block editor provider: the editor's value, reply and event types, its edit and display
# components and the service the editor calls.
catalogue=$(cat <<'CATALOGUE'
catalog:define --id=blocks --body=<<EOF
permission:define --name=edit
type:simple:add --name=body --base=block_content --body=<<USES
component:use --mode=edit --name=blocks.editor --value-property=value
component:use --mode=display --name=blocks.viewer --value-property=value
USES
component:define --name=viewer --value-type=blocks.body --properties=value --text-roles=label \
  --web-module=@blocks/viewer --web-name=BlockViewer
type:object:add --name=upload-reply --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=value --type=short_text --required
add --name=failed --type=bool --required
FIELDS
type:list:add --name=hits --element-type=short_text
type:object:add --name=search-reply --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=value --type=blocks.hits --required
add --name=failed --type=bool --required
FIELDS
type:object:add --name=upload-event --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=name --type=short_text --required
add --name=size --type=number --required
add --name=sha256 --type=short_text --required
FIELDS
type:object:add --name=search-event --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=query --type=short_text --required
FIELDS
component:define --name=editor --value-type=blocks.body --properties=value \
  --text-roles=label --web-module=@blocks/editor --web-name=BlockEditor --inputs=<<INPUTS
input:add --name=uploadResult --type=blocks.upload-reply
input:add --name=searchResult --type=blocks.search-reply
INPUTS --events=<<EVENTS
event:add --name=upload --type=blocks.upload-event
event:add --name=search --type=blocks.search-event
EVENTS
EOF
service:define --name=blockEditor --doc=Blocks --body=<<EOF
implementation:use --name=impl --go-package=example.com/shop/blocks --go-name=Blocks --web-module=./blocks --web-name=blocks --mock-module=./blocks.mock --mock-name=blocksMock
method:add --name=upload --kind=read --input=blocks.upload-event --output=short_text --doc="Upload" \
  --body="web:publish --access=authenticated --permission=blocks.edit --adapter=json"
method:add --name=search --kind=read --input=blocks.search-event --output=blocks.hits --doc="Search" \
  --body="web:publish --access=authenticated --permission=blocks.edit --adapter=json"
EOF
CATALOGUE
)
fixture "a block-editor field" "manager:use --entity=page --module=crud" \
  ' --block-editor=\"editor:use --catalogue=blocks --service=blockEditor\"' <<'MODEL'
entity:module:def --type=crud --property:list:list= --property:list:persist=
entity:add --name=page --properties="id:id, title:short_text, story:block_content" --system="module:add --name=crud --property:list:list=title --property:list:persist=title,story"
MODEL

# A lookup: the field's type with its picker and the search operation.
catalogue=$(cat <<'CATALOGUE'
catalog:define --id=shop --body=<<EOF
permission:define --name=tags
type:simple:add --name=tag --base=short_text \
  --body="component:use --mode=edit --name=shop.tag-picker --value-property=value"
type:object:add --name=lookup-query --fields=<<FIELDS
add --name=entity --type=short_text --required
add --name=query --type=short_text --required
add --name=current --type=shop.tag --nullable
FIELDS
type:object:add --name=lookup-option --fields=<<FIELDS
add --name=value --type=shop.tag --required
add --name=label --type=short_text --required
FIELDS
type:list:add --name=lookup-options --element-type=shop.lookup-option
type:object:add --name=lookup-page --fields="add --name=items --type=shop.lookup-options --required"
component:define --name=tag-picker --value-type=shop.tag --properties=value \
  --text-roles=label --web-module=@shop/tags --web-name=TagPicker --inputs=<<INPUTS
input:add --name=options --type=shop.lookup-options
input:add --name=loading --type=bool
input:add --name=failed --type=bool
INPUTS --events="event:add --name=search --type=short_text"
EOF
service:define --name=lookups --doc=Lookups --body=<<EOF
implementation:use --name=impl --go-package=example.com/shop/lookups --go-name=Lookups --web-module=./lookups --web-name=lookups --mock-module=./lookups.mock --mock-name=lookupsMock
method:add --name=search --kind=read --input=shop.lookup-query --output=shop.lookup-page --doc="Tags" \
  --body="web:publish --access=authenticated --permission=shop.tags --adapter=json"
EOF
CATALOGUE
)
fixture "a lookup" "manager:use --entity=item --module=crud" \
  ' --field-lookups=\"field:lookup --entity=item --module=crud --field=tag --type=shop.tag --operation=lookups.search\"' <<'MODEL'
role:add --name=admin --super
entity:module:def --type=crud --property:list:list= --property:list:persist=
entity:add --name=item --properties="id:id, title:short_text, tag:short_text" --system="module:add --name=crud --property:list:list=title --property:list:persist=title,tag"
MODEL

# Media and block-editor fields on one surface: both providers, the uploads catalogue and the
# download message.
catalogue=$(cat <<'CATALOGUE'
catalog:define --id=media --body=<<EOF
permission:define --name=files
type:simple:add --name=reference --base=uploads.selection \
  --body="component:use --mode=edit --name=media.editor --value-property=value"
type:object:add --name=file --fields=<<FIELDS
add --name=id --type=short_text --required
add --name=name --type=short_text --required
FIELDS
type:list:add --name=files --element-type=media.file
type:object:add --name=file-page --fields="add --name=items --type=media.files --required"
type:object:add --name=upload-file --fields="add --name=name --type=short_text --required"
type:object:add --name=file-event --fields="add --name=fileId --type=short_text --required"
type:object:add --name=list-request --fields=<<FIELDS
add --name=target --type=short_text --required
add --name=context --type=uploads.context --required
FIELDS
type:object:add --name=upload-request --fields=<<FIELDS
add --name=target --type=short_text --required
add --name=file --type=media.upload-file --required
FIELDS
type:object:add --name=remove-request --fields=<<FIELDS
add --name=target --type=short_text --required
add --name=selection --type=uploads.remove-request --required
FIELDS
type:object:add --name=download-request --fields=<<FIELDS
add --name=target --type=short_text --required
add --name=context --type=uploads.context --required
add --name=fileId --type=short_text --required
FIELDS
type:object:add --name=download-reply --fields="add --name=url --type=short_text --required"
component:define --name=editor --value-type=media.reference --properties=value,busy \
  --text-roles=label --web-module=@shop/media --web-name=MediaEditor --inputs=<<INPUTS
input:add --name=target --type=short_text
input:add --name=imageOnly --type=bool
input:add --name=items --type=media.files
INPUTS --events=<<EVENTS
event:add --name=prepare --type=media.file-event
event:add --name=upload --type=media.upload-file
event:add --name=remove --type=media.file-event
event:add --name=download --type=media.file-event
EVENTS
EOF
catalog:define --id=uploads --body=<<EOF
type:object:add --name=context --fields=<<FIELDS
add --name=recordId --type=id
add --name=tmpId --type=short_text
FIELDS
type:object:add --name=selection --fields=<<FIELDS
add --name=tmpId --type=short_text --required
add --name=revision --type=integer
FIELDS
type:object:add --name=remove-request --fields=<<FIELDS
add --name=tmpId --type=short_text --required
add --name=revision --type=integer --required
add --name=fileId --type=short_text --required
FIELDS
EOF
catalog:define --id=blocks --body=<<EOF
permission:define --name=edit
type:simple:add --name=body --base=json_value --body=<<BODY
component:use --mode=edit --name=blocks.editor --value-property=value
component:use --mode=display --name=blocks.view --value-property=value
BODY
type:object:add --name=upload-reply --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=value --type=short_text --required
add --name=failed --type=bool --required
FIELDS
type:list:add --name=hits --element-type=short_text
type:object:add --name=search-reply --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=value --type=blocks.hits --required
add --name=failed --type=bool --required
FIELDS
type:object:add --name=upload-request --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=name --type=short_text --required
add --name=size --type=integer --required
add --name=sha256 --type=short_text --required
FIELDS
type:object:add --name=search-request --fields=<<FIELDS
add --name=request --type=short_text --required
add --name=query --type=short_text --required
FIELDS
component:define --name=editor --value-type=blocks.body --properties=value --text-roles=label \
  --web-module=@shop/blocks --web-name=BlockEditor --inputs=<<INPUTS
input:add --name=uploadResult --type=blocks.upload-reply
input:add --name=searchResult --type=blocks.search-reply
INPUTS --events=<<EVENTS
event:add --name=upload --type=blocks.upload-request
event:add --name=search --type=blocks.search-request
EVENTS
component:define --name=view --value-type=blocks.body --properties=value --text-roles=label \
  --web-module=@shop/blocks --web-name=BlockView
EOF
translations:define --body=<<EOF
message:add --key=models.download --body=<<LOCALES
locale:add --language=en --text=Download
locale:add --language=pl --text=Pobierz
locale:add --language=de --text=Herunterladen
locale:add --language=zh --text=下载
LOCALES
EOF
service:define --name=files --doc=Files --body=<<EOF
implementation:use --name=impl --go-package=example.com/shop/files --go-name=Files --web-module=./files --web-name=files --mock-module=./files.mock --mock-name=filesMock
method:add --name=list --kind=read --input=media.list-request --output=media.file-page --doc=List \
  --body="web:publish --access=authenticated --permission=media.files --adapter=json"
method:add --name=download --kind=read --input=media.download-request --output=media.download-reply \
  --doc=Download --body="web:publish --access=authenticated --permission=media.files --adapter=json"
method:add --name=prepare --kind=write --input=media.list-request --output=media.reference \
  --doc=Prepare --body="web:publish --access=authenticated --permission=media.files --adapter=json --attempts=memory"
method:add --name=upload --kind=write --input=media.upload-request --output=media.reference \
  --doc=Upload --body="web:publish --access=authenticated --permission=media.files --adapter=json --attempts=memory"
method:add --name=remove --kind=write --input=media.remove-request --output=media.reference \
  --doc=Remove --body="web:publish --access=authenticated --permission=media.files --adapter=json --attempts=memory"
EOF
service:define --name=blockEditor --doc=Blocks --body=<<EOF
implementation:use --name=impl --go-package=example.com/shop/blocks --go-name=Blocks --web-module=./blocks --web-name=blocks --mock-module=./blocks.mock --mock-name=blocksMock
method:add --name=upload --kind=write --input=blocks.upload-request --output=blocks.upload-reply \
  --doc=Upload --body="web:publish --access=authenticated --permission=blocks.edit --adapter=json --attempts=memory"
method:add --name=search --kind=read --input=blocks.search-request --output=blocks.search-reply \
  --doc=Search --body="web:publish --access=authenticated --permission=blocks.edit --adapter=json"
EOF
CATALOGUE
)
fixture "media and block-editor fields" "manager:use --entity=story --module=crud" \
  ' --media=\"media:use --catalogue=media --service=files\" --block-editor=\"editor:use --catalogue=blocks --service=blockEditor\"' <<'MODEL'
entity:module:def --type=crud --property:list:list= --property:list:persist=
entity:add --name=story --properties="id:id, title:short_text, cover:image, files:file_set, text:block_content" --system="module:add --name=crud --property:list:list=title --property:list:persist=title,cover,files,text"
MODEL
catalogue=

finish
