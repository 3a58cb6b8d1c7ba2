// Command fields_oracle prints what Go's encoding/json does when it decodes the documents of a
// table into the records below, for the tests of json::Fields to compare with byte for byte.
//
// Usage: go run main.go TABLE
//
// Each table line is "NAME<TAB>DOCUMENT" (tab-separated, with the escapes \\ \t \n \r and \xNN);
// blank lines and lines starting with "#" are skipped. For every case it prints two lines,
// "NAME<TAB>lenient<TAB>RESULT" for json.Unmarshal into a fresh Outer and
// "NAME<TAB>strict<TAB>RESULT" for a json.Decoder with DisallowUnknownFields, where RESULT is
// "error: " and the error's text, or the record written again with json.Marshal; RESULT uses
// the table's escapes.
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"fmt"
	"os"
	"strconv"
	"strings"
)

type Inner struct {
	Name  string `json:"name"`
	Count int    `json:"count,omitempty"`
}

type Node struct {
	Name string `json:"name"`
	Kids []Node `json:"kids,omitempty"`
}

type Outer struct {
	ID     string            `json:"id"`
	Label  string            `json:"label,omitempty"`
	Note   *string           `json:"note,omitempty"`
	Size   int               `json:"size"`
	Small  int8              `json:"small,omitempty"`
	Count  *int              `json:"count,omitempty"`
	Ratio  float64           `json:"ratio"`
	On     bool              `json:"on"`
	Tags   []string          `json:"tags,omitempty"`
	Items  []Inner           `json:"items,omitempty"`
	ByName map[string]Inner  `json:"byName,omitempty"`
	Texts  map[string]string `json:"texts,omitempty"`
	Main   *Inner            `json:"main,omitempty"`
	Fixed  Inner             `json:"fixed"`
	Extra  interface{}       `json:"extra,omitempty"`
	Tree   *Node             `json:"tree,omitempty"`
}

func unescape(s string) string {
	var b strings.Builder
	for i := 0; i < len(s); i++ {
		if s[i] != '\\' || i+1 == len(s) {
			b.WriteByte(s[i])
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
				fmt.Fprintf(os.Stderr, "fields_oracle: bad escape in %q\n", s)
				os.Exit(2)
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

func result(o *Outer, err error) string {
	if err != nil {
		return "error: " + err.Error()
	}
	data, err := json.Marshal(o)
	if err != nil {
		return "error: " + err.Error()
	}
	return string(data)
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: fields_oracle TABLE")
		os.Exit(2)
	}
	file, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	lines := bufio.NewScanner(file)
	lines.Buffer(nil, 1<<20)
	for lines.Scan() {
		line := lines.Text()
		if line == "" || strings.HasPrefix(line, "#") {
			continue
		}
		name, doc, ok := strings.Cut(line, "\t")
		if !ok {
			fmt.Fprintf(os.Stderr, "fields_oracle: bad line %q\n", line)
			os.Exit(2)
		}
		text := []byte(unescape(doc))

		var lenient Outer
		fmt.Fprintf(out, "%s\tlenient\t%s\n", name, escape(result(&lenient, json.Unmarshal(text, &lenient))))

		var strict Outer
		dec := json.NewDecoder(bytes.NewReader(text))
		dec.DisallowUnknownFields()
		fmt.Fprintf(out, "%s\tstrict\t%s\n", name, escape(result(&strict, dec.Decode(&strict))))
	}
	if err := lines.Err(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
}
