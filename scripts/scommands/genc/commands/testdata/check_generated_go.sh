#!/usr/bin/env bash
# Compiles the reviewed generated Go (the nested CRUD API of the blog, the owner scopes and the
# personal row service) in a throw-away module with small stub packages and a stub pgx module,
# offline, and runs the scope test. Go 1.19 lacks Request.PathValue, so the check calls a stub
# of the same shape instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/gocheck/." "$work/"
find "$work" -name '*.txt' | while read -r f; do mv "$f" "${f%.txt}"; done
{ printf 'package api\n'; sed 's/r\.PathValue(/pathValue(r,/g' "$here/nested_crud_api_blog.golden.go.txt"; } \
  >"$work/app/api/nested.go"
{ printf 'package scopes\n\nimport (\n\t"strconv"\n\n\t"example.com/blog/app/types"\n)\n\n'
  printf 'type Builder interface {\n\tWhere(string)\n\tArg(any) string\n}\n\n'
  cat "$here/owner_scopes.golden.go.txt"; } >"$work/app/scopes/scopes.go"
{ printf 'package personal\n\nimport (\n\t"context"\n\t"errors"\n\t"net/http"\n\n'
  printf '\t"example.com/blog/app/core/typecontract"\n\ttaskmodel "example.com/blog/app/models/task"\n'
  printf '\tservices "example.com/blog/app/personal/svc"\n\t"github.com/jackc/pgx/v5"\n)\n'
  cat "$here/personal_service.golden.go.txt"; } >"$work/app/personal/personal.go"
cd "$work"
export GOPROXY=off GOFLAGS=-mod=mod GOCACHE="$work/.gocache" GOPATH="$work/.gopath" GO111MODULE=on
for f in app/api/nested.go app/scopes/scopes.go app/personal/personal.go; do
  gofmt "$f" >/dev/null
done
go vet ./...
go test ./app/scopes
