// Command base64_oracle prints what Go's encoding/base64 answers for the cases of a table,
// one output line per case, so the crypto tests can compare their own answers byte for byte.
//
//	base64_oracle FILE
//
// Table lines hold tab-separated fields, "encode BYTES" or "decode TEXT"; a field may use the
// escapes \\ \t \n \r and \xNN. An encode line prints the three encodings separated by tabs
// (standard, raw standard, raw URL); a decode line prints, for each of the three strict
// encodings in that order, "ok HEX" or "error MESSAGE", separated by tabs.
package main

import (
	"bufio"
	"encoding/base64"
	"encoding/hex"
	"fmt"
	"os"
	"strconv"
	"strings"
)

func unescape(s string) string {
	var b strings.Builder
	for i := 0; i < len(s); i++ {
		c := s[i]
		if c != '\\' || i+1 >= len(s) {
			b.WriteByte(c)
			continue
		}
		i++
		switch s[i] {
		case 't':
			b.WriteByte('\t')
		case 'n':
			b.WriteByte('\n')
		case 'r':
			b.WriteByte('\r')
		case 'x':
			v, err := strconv.ParseUint(s[i+1:i+3], 16, 8)
			if err != nil {
				fmt.Fprintf(os.Stderr, "bad \\x escape in %q\n", s)
				os.Exit(1)
			}
			b.WriteByte(byte(v))
			i += 2
		default:
			b.WriteByte(s[i])
		}
	}
	return b.String()
}

func escape(s string) string {
	var b strings.Builder
	for i := 0; i < len(s); i++ {
		c := s[i]
		switch {
		case c == '\\':
			b.WriteString(`\\`)
		case c == '\t':
			b.WriteString(`\t`)
		case c == '\n':
			b.WriteString(`\n`)
		case c == '\r':
			b.WriteString(`\r`)
		case c < 0x20 || c == 0x7f:
			fmt.Fprintf(&b, `\x%02x`, c)
		default:
			b.WriteByte(c)
		}
	}
	return b.String()
}

func main() {
	file, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	encodings := []*base64.Encoding{
		base64.StdEncoding.Strict(), base64.RawStdEncoding.Strict(), base64.RawURLEncoding.Strict(),
	}
	lines := bufio.NewScanner(file)
	for lines.Scan() {
		line := lines.Text()
		if line == "" || line[0] == '#' {
			continue
		}
		fields := strings.SplitN(line, "\t", 2)
		if len(fields) < 2 {
			fields = append(fields, "")
		}
		input := unescape(fields[1])
		var results []string
		for _, encoding := range encodings {
			switch fields[0] {
			case "encode":
				results = append(results, encoding.EncodeToString([]byte(input)))
			case "decode":
				decoded, err := encoding.DecodeString(input)
				if err != nil {
					results = append(results, "error "+err.Error())
				} else {
					results = append(results, "ok "+hex.EncodeToString(decoded))
				}
			default:
				fmt.Fprintf(os.Stderr, "unknown operation %q\n", fields[0])
				os.Exit(1)
			}
		}
		fmt.Fprintln(out, escape(strings.Join(results, "\t")))
	}
}
