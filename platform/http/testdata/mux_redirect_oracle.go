// Prints what Go 1.19's http.ServeMux answers to the redirect cases of serve_mux_test.cpp
// (run with Debian's go: go run mux_redirect_oracle.go). Go 1.19's mux cleans the unescaped
// path and knows no wildcards, so the cases use plain paths, where 1.22's rules agree.
//go:build ignore

package main

import (
	"fmt"
	"net/http"
	"net/http/httptest"
	"strings"
)

func main() {
	mux := http.NewServeMux()
	for _, p := range []string{"/b", "/dir/", "/a/b/", "/x/y"} {
		p := p
		mux.HandleFunc(p, func(w http.ResponseWriter, r *http.Request) { fmt.Fprint(w, p) })
	}
	cases := [][2]string{
		{"GET", "/a/../b"},
		{"GET", "//b"},
		{"GET", "/./b"},
		{"GET", "/a/./b/"},
		{"GET", "/a/b/c/../"},
		{"GET", "/dir"},
		{"GET", "/dir?q=1&r=<2>"},
		{"HEAD", "/dir"},
		{"POST", "/dir"},
		{"GET", "/x//y?z"},
		{"GET", "/x/y/"},
		{"GET", "/dir/"},
	}
	for _, c := range cases {
		r := httptest.NewRequest(c[0], c[1], nil)
		w := httptest.NewRecorder()
		mux.ServeHTTP(w, r)
		fmt.Printf("{%q, %q, %d, %q, %q, %q},\n", c[0], c[1], w.Code, w.Header().Get("Location"),
			w.Header().Get("Content-Type"), strings.ReplaceAll(w.Body.String(), "\n", "\\n"))
	}
}
