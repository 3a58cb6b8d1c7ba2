// Command fields_oracle prints what Go's encoding/json does when it decodes the documents of a
// table into the records below, for the tests of json::Fields to compare with byte for byte.
//
// Usage: go run main.go [delivery] TABLE
//
// Each table line is "NAME<TAB>DOCUMENT" (tab-separated, with the escapes \\ \t \n \r and \xNN);
// blank lines and lines starting with "#" are skipped. For every case it prints two lines,
// "NAME<TAB>lenient<TAB>RESULT" for json.Unmarshal into a fresh Outer and
// "NAME<TAB>strict<TAB>RESULT" for a json.Decoder with DisallowUnknownFields, where RESULT is
// "error: " and the error's text, or the record written again with json.Marshal; RESULT uses
// the table's escapes. With "delivery" the documents are decoded into a Delivery with
// json.Unmarshal, and each case prints "NAME<TAB>payload<TAB>RESULT" (the payload's bytes as
// Go keeps them), "NAME<TAB>signature<TAB>RESULT" (its bytes in hex) and
// "NAME<TAB>marshal<TAB>RESULT" (the record written again), RESULT "error: ..." for all three
// when the decoding fails.
package main

import (
	"bufio"
	"bytes"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"os"
	"strconv"
	"strings"
	"time"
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

// Delivery holds the kinds that keep text and bytes: raw JSON, base64 bytes and a time.
type Delivery struct {
	Payload   json.RawMessage  `json:"payload"`
	Signature []byte           `json:"signature"`
	Extra     *json.RawMessage `json:"extra,omitempty"`
	At        time.Time        `json:"at"`
}

func delivery(out *bufio.Writer, name string, text []byte) {
	var d Delivery
	if err := json.Unmarshal(text, &d); err != nil {
		for _, field := range []string{"payload", "signature", "marshal"} {
			fmt.Fprintf(out, "%s\t%s\t%s\n", name, field, escape("error: "+err.Error()))
		}
		return
	}
	fmt.Fprintf(out, "%s\tpayload\t%s\n", name, escape(string(d.Payload)))
	fmt.Fprintf(out, "%s\tsignature\t%s\n", name, hex.EncodeToString(d.Signature))
	data, err := json.Marshal(&d)
	if err != nil {
		data = []byte("error: " + err.Error())
	}
	fmt.Fprintf(out, "%s\tmarshal\t%s\n", name, escape(string(data)))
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
	deliveries := len(os.Args) == 3 && os.Args[1] == "delivery"
	if len(os.Args) != 2 && !deliveries {
		fmt.Fprintln(os.Stderr, "usage: fields_oracle [delivery] TABLE")
		os.Exit(2)
	}
	file, err := os.Open(os.Args[len(os.Args)-1])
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
		if deliveries {
			delivery(out, name, text)
			continue
		}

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
