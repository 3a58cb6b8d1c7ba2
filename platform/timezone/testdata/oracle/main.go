// Command oracle prints what Go's time package answers for zones and instants, one output line
// per input line, so the C++ tests can compare their own answers byte for byte.
//
//	oracle FILE   FILE holds lines "ZONE<TAB>UNIX_SECONDS"; each gives
//	              "OFFSET<TAB>ABBREVIATION<TAB>DST<TAB>CIVIL" (CIVIL as 2006-01-02T15:04:05)
//	              or "error: MESSAGE" when the zone does not load.
//
// Zones come from the host's /usr/share/zoneinfo, the directory the build embeds.
package main

import (
	"bufio"
	"fmt"
	"os"
	"strconv"
	"strings"
	"time"
)

func main() {
	os.Unsetenv("ZONEINFO")
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: oracle FILE")
		os.Exit(2)
	}
	in, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer in.Close()
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	zones := map[string]*time.Location{}
	scanner := bufio.NewScanner(in)
	for scanner.Scan() {
		fields := strings.Split(scanner.Text(), "\t")
		if len(fields) != 2 {
			fmt.Fprintf(os.Stderr, "bad line %q\n", scanner.Text())
			os.Exit(1)
		}
		loc, ok := zones[fields[0]]
		if !ok {
			loc, err = time.LoadLocation(fields[0])
			if err != nil {
				fmt.Fprintf(out, "error: %s\n", err)
				continue
			}
			zones[fields[0]] = loc
		}
		sec, err := strconv.ParseInt(fields[1], 10, 64)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		t := time.Unix(sec, 0).In(loc)
		name, offset := t.Zone()
		fmt.Fprintf(out, "%d\t%s\t%t\t%s\n", offset, name, t.IsDST(), t.Format("2006-01-02T15:04:05"))
	}
	if err := scanner.Err(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
