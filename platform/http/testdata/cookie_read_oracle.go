// Prints what Go 1.19's Request.Cookies reads from the Cookie lines of cookie_test.cpp (run
// with Debian's go: go run cookie_read_oracle.go).
//go:build ignore

package main

import (
	"fmt"
	"net/http"
	"strings"
)

func main() {
	cases := [][]string{
		{"a=1; b=2"},
		{" a=1 ;; b = 2 ; c"},
		{`q="x y"; r="unclosed; s=""`},
		{"bad name=1; ok=v\\w; t=é; u=a,b; v=a=b"},
		{"a=1", "a=2; z=3"},
	}
	for _, lines := range cases {
		h := http.Header{"Cookie": lines}
		r := http.Request{Header: h}
		var out []string
		for _, c := range r.Cookies() {
			out = append(out, c.Name+"="+c.Value)
		}
		fmt.Printf("{%#v, %q},\n", lines, strings.Join(out, "|"))
	}
}
