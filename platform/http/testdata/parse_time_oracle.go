// Prints what Go 1.19's http.ParseTime gives for the cases of http_date_test.cpp (run with
// Debian's go and the zone fixed: TZ=UTC go run parse_time_oracle.go).
//go:build ignore

package main

import (
	"fmt"
	"net/http"
)

func main() {
	cases := []string{
		"Tue, 14 Nov 2023 22:13:20 GMT",
		"tue, 14 nov 2023 22:13:20 GMT",
		"TUE, 14 NOV 2023 22:13:20 GMT",
		"Tue, 14 Nov 2023 22:13:20 gmt",
		"Tue,  14   Nov 2023  22:13:20  GMT",
		"Tue, 14 Nov 2023 2:13:20 GMT",
		"Tue, 14 Nov 2023 22:13:20.5 GMT",
		"Tue, 14 Nov 2023 22:13:20,123456789123 GMT",
		"Tue, 14 Nov 2023 22:13:20. GMT",
		"Tue, 4 Nov 2023 22:13:20 GMT",
		"Tue, 14 Nov 23 22:13:20 GMT",
		"Tue, 14 Nov 2023 24:13:20 GMT",
		"Tue, 14 Nov 2023 22:60:20 GMT",
		"Tue, 14 Nov 2023 22:13:60 GMT",
		"Tue, 29 Feb 2024 22:13:20 GMT",
		"Tue, 29 Feb 2023 22:13:20 GMT",
		"Tue, 00 Nov 2023 22:13:20 GMT",
		"Tue, 14 Nov 2023 22:13:20 GMT ",
		" Tue, 14 Nov 2023 22:13:20 GMT",
		"Tue, 14 Nov 2023 22:13:20",
		"Tue, 14 Nov 0000 00:00:00 GMT",
		"Tuesday, 14-Nov-23 22:13:20 GMT",
		"Sunday, 06-Nov-94 08:49:37 GMT",
		"sunday, 06-nov-94 08:49:37 GMT",
		"Sunday, 06-Nov-68 08:49:37 GMT",
		"Sunday, 06-Nov-69 08:49:37 GMT",
		"Sunday, 06-Nov--1 08:49:37 GMT",
		"Sunday, 06-Nov-+5 08:49:37 GMT",
		"Sunday, 06-Nov-1994 08:49:37 GMT",
		"Sunday, 06-Nov-94 08:49:37 UTC",
		"Sunday, 06-Nov-94 08:49:37 EST",
		"Sunday, 06-Nov-94 08:49:37 CEST",
		"Sunday, 06-Nov-94 08:49:37 ABCDT",
		"Sunday, 06-Nov-94 08:49:37 ABCDE",
		"Sunday, 06-Nov-94 08:49:37 WITA",
		"Sunday, 06-Nov-94 08:49:37 ChST",
		"Sunday, 06-Nov-94 08:49:37 GMT+3",
		"Sunday, 06-Nov-94 08:49:37 GMT+24",
		"Sunday, 06-Nov-94 08:49:37 GMT-23",
		"Sunday, 06-Nov-94 08:49:37 +05",
		"Sunday, 06-Nov-94 08:49:37 -0",
		"Sunday, 06-Nov-94 08:49:37 +",
		"Sunday, 06-Nov-94 08:49:37 gmt",
		"Sunday, 06-Nov-94 08:49:37 ES",
		"Sunday, 06-Nov-94 08:49:37",
		"Sunday, 06-Nov-94 8:49:37.25 PST",
		"Sun, 06-Nov-94 08:49:37 GMT",
		"Sun Nov  6 08:49:37 1994",
		"Sun Nov 6 08:49:37 1994",
		"Sun Nov 06 08:49:37 1994",
		"sun nov 6 08:49:37 1994",
		"Sun Nov 6 8:49:37 1994",
		"Sun Nov 6 08:49:37.999 1994",
		"Sun Nov 31 08:49:37 1994",
		"Sun Nov 6 08:49:37 94",
		"Sun Nov 6 08:49:37 1994 GMT",
		"Sun Nov   6   08:49:37   1994",
		"Sun Nov 6 08:49:37 -994",
		"",
		"garbage",
	}
	for _, c := range cases {
		t, err := http.ParseTime(c)
		if err != nil {
			fmt.Printf("{%q, false, 0, 0},\n", c)
			continue
		}
		fmt.Printf("{%q, true, %d, %d},\n", c, t.Unix(), t.Nanosecond())
	}
}
