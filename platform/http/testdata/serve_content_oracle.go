// Prints what Go 1.19's http.ServeContent answers to the cases of serve_content_test.cpp
// (run with Debian's go: go run serve_content_oracle.go).
//go:build ignore

package main

import (
	"fmt"
	"net/http"
	"net/http/httptest"
	"sort"
	"strings"
	"time"
)

type c struct{ method, etag string; hdr map[string]string }

func main() {
	mod := time.Unix(1700000000, 0)
	content := "0123456789"
	cases := []c{
		{"GET", "", nil},
		{"HEAD", "", nil},
		{"GET", `"x"`, map[string]string{"If-None-Match": `"x"`}},
		{"GET", `"x"`, map[string]string{"If-None-Match": `W/"x"`}},
		{"POST", `"x"`, map[string]string{"If-None-Match": `"x"`}},
		{"GET", `"x"`, map[string]string{"If-Match": `"y"`}},
		{"GET", `"x"`, map[string]string{"If-Match": `W/"x"`}},
		{"GET", `"x"`, map[string]string{"If-Match": `*`}},
		{"GET", "", map[string]string{"If-Modified-Since": "Tue, 14 Nov 2023 22:13:20 GMT"}},
		{"GET", "", map[string]string{"If-Modified-Since": "Tue, 14 Nov 2023 22:13:19 GMT"}},
		{"GET", "", map[string]string{"If-Unmodified-Since": "Tue, 14 Nov 2023 22:13:19 GMT"}},
		{"GET", "", map[string]string{"If-Unmodified-Since": "Tue, 14 Nov 2023 22:13:20 GMT"}},
		{"GET", "", map[string]string{"Range": "bytes=2-4"}},
		{"HEAD", "", map[string]string{"Range": "bytes=-3"}},
		{"GET", "", map[string]string{"Range": "bytes=7-"}},
		{"GET", "", map[string]string{"Range": "bytes=10-"}},
		{"GET", "", map[string]string{"Range": "bytes=x"}},
		{"GET", "", map[string]string{"Range": "items=1-2"}},
		{"GET", "", map[string]string{"Range": "bytes=0-20"}},
		{"GET", "", map[string]string{"Range": "bytes=0-5,3-9"}},
		{"GET", `"x"`, map[string]string{"Range": "bytes=1-2", "If-Range": `"x"`}},
		{"GET", `"x"`, map[string]string{"Range": "bytes=1-2", "If-Range": `"y"`}},
		{"GET", "", map[string]string{"Range": "bytes=1-2", "If-Range": "Tue, 14 Nov 2023 22:13:20 GMT"}},
		{"GET", "", map[string]string{"Range": "bytes=1-2", "If-Range": "Tue, 14 Nov 2023 22:13:21 GMT"}},
		{"GET", `"x"`, map[string]string{"If-None-Match": `"y", "x"`, "If-Modified-Since": "Tue, 14 Nov 2023 22:13:19 GMT"}},
		{"GET", "", map[string]string{"If-Modified-Since": "Tuesday, 14-Nov-23 22:13:20 GMT"}},
		{"GET", "", map[string]string{"If-Unmodified-Since": "Tue Nov 14 22:13:19 2023"}},
		{"GET", "", map[string]string{"Range": "bytes=1-2", "If-Range": "tue nov 14 22:13:20 2023"}},
	}
	for _, k := range cases {
		r := httptest.NewRequest(k.method, "/f.txt", nil)
		for h, v := range k.hdr { r.Header.Set(h, v) }
		w := httptest.NewRecorder()
		if k.etag != "" { w.Header().Set("Etag", k.etag) }
		http.ServeContent(w, r, "f.txt", mod, strings.NewReader(content))
		var keys []string
		for h := range w.Header() { keys = append(keys, h) }
		sort.Strings(keys)
		var hs []string
		for _, h := range keys { hs = append(hs, h+": "+strings.Join(w.Header()[h], ",")) }
		fmt.Printf("{%d, %q, %q},\n", w.Code, strings.Join(hs, "|"), w.Body.String())
	}
}
