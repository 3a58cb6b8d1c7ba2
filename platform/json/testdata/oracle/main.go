// Command oracle prints what Go's encoding/json does with the cases of a table, for the JSON
// package's tests to compare with byte for byte.
//
// Usage: go run main.go TABLE
//
// Each table line is "KIND NAME TEXT" (TEXT runs to the end of the line, and \x{HH} in it
// stands for the byte 0xHH); blank lines and lines starting with "#" are skipped. Kinds:
//
//	doc     a valid document, decoded with UseNumber and written again in several ways
//	bad     an invalid document: the error of json.Unmarshal and its offset
//	deep    TEXT is a count N: N opening brackets and N closing ones, read with json.Unmarshal
//	        and written compact, or its error as for bad
//	float   a float64 in strconv syntax, written with json.Marshal
//	float32 a float32 in strconv syntax, written with json.Marshal
//	number  a number literal read with json.Number's Float64 and Int64
//	any     a text read with json.Unmarshal into an interface{} and written with json.Marshal,
//	        or the error's text
//
// After the table's cases come fixed ones that need Go types (records and maps). Every result
// is printed as "NAME FIELD LENGTH", a newline, LENGTH bytes and a newline.
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"fmt"
	"math"
	"os"
	"sort"
	"strconv"
	"strings"
)

var out = bufio.NewWriter(os.Stdout)

func emit(name, field string, data []byte) {
	fmt.Fprintf(out, "%s %s %d\n", name, field, len(data))
	out.Write(data)
	out.WriteByte('\n')
}

func emitResult(name, field string, data []byte, err error) {
	if err != nil {
		emit(name, field, []byte("error: "+err.Error()))
		return
	}
	emit(name, field, data)
}

// unescape turns \x{HH} into the byte 0xHH.
func unescape(s string) []byte {
	var b []byte
	for {
		i := strings.Index(s, `\x{`)
		if i < 0 || i+6 > len(s) || s[i+5] != '}' {
			return append(b, s...)
		}
		v, err := strconv.ParseUint(s[i+3:i+5], 16, 8)
		if err != nil {
			fail("bad byte escape in %q", s)
		}
		b = append(b, s[:i]...)
		b = append(b, byte(v))
		s = s[i+6:]
	}
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "oracle: "+format+"\n", args...)
	os.Exit(2)
}

func encode(v interface{}, escapeHTML bool, prefix, indent string) []byte {
	var buf bytes.Buffer
	enc := json.NewEncoder(&buf)
	enc.SetEscapeHTML(escapeHTML)
	enc.SetIndent(prefix, indent)
	if err := enc.Encode(v); err != nil {
		fail("encode: %v", err)
	}
	return buf.Bytes()
}

func doc(name string, data []byte) {
	dec := json.NewDecoder(bytes.NewReader(data))
	dec.UseNumber()
	var v interface{}
	if err := dec.Decode(&v); err != nil {
		fail("case %s: %v", name, err)
	}
	if dec.More() {
		fail("case %s: trailing data", name)
	}
	writeAll(name, v)
	writeAll(name+"/raw", json.RawMessage(data))
	writeRaw(name, data)
}

// writeRaw prints what Go keeps of the document's own text: json.Compact, the encoder's
// writing of a json.RawMessage (compacted with HTML escaping) and, for an object or an
// array, its members as json.RawMessage values (an object's keys sorted, as a Go map gives
// them), each as "LENGTH:KEY LENGTH:VALUE" on a line of its own.
func writeRaw(name string, data []byte) {
	var compact bytes.Buffer
	err := json.Compact(&compact, data)
	emitResult(name, "raw_compact", compact.Bytes(), err)
	html, htmlErr := json.Marshal(json.RawMessage(data))
	emitResult(name, "raw_compact_html", html, htmlErr)
	var members []byte
	var object map[string]json.RawMessage
	if err := json.Unmarshal(data, &object); err == nil {
		keys := make([]string, 0, len(object))
		for key := range object {
			keys = append(keys, key)
		}
		sort.Strings(keys)
		for _, key := range keys {
			value := object[key]
			members = append(members, fmt.Sprintf("%d:%s %d:%s\n", len(key), key, len(value), value)...)
		}
		emit(name, "raw_members", members)
		return
	}
	var array []json.RawMessage
	arrayErr := json.Unmarshal(data, &array)
	if arrayErr != nil {
		emit(name, "raw_members", []byte("error: "+arrayErr.Error()))
		return
	}
	for _, element := range array {
		members = append(members, fmt.Sprintf("0: %d:%s\n", len(element), element)...)
	}
	emit(name, "raw_members", members)
}

func writeAll(name string, v interface{}) {
	compact, err := json.Marshal(v)
	emitResult(name, "compact", compact, err)
	indented, err := json.MarshalIndent(v, "", "  ")
	emitResult(name, "indent", indented, err)
	prefixed, err := json.MarshalIndent(v, "//", "\t")
	emitResult(name, "indent_prefix", prefixed, err)
	bare, err := json.MarshalIndent(v, "", "")
	emitResult(name, "indent_empty", bare, err)
	emit(name, "encoder_raw", encode(v, false, "", ""))
	emit(name, "encoder_raw_indent", encode(v, false, "", "   "))
}

func bad(name string, data []byte) {
	var v interface{}
	err := json.Unmarshal(data, &v)
	if err == nil {
		fail("case %s: no error", name)
	}
	offset := int64(-1)
	if se, ok := err.(*json.SyntaxError); ok {
		offset = se.Offset
	}
	emit(name, "error", []byte(fmt.Sprintf("%s\n%d", err.Error(), offset)))
}

func floatCase(name, text string) {
	f, err := strconv.ParseFloat(text, 64)
	if err != nil {
		fail("case %s: %v", name, err)
	}
	b, err := json.Marshal(f)
	emitResult(name, "marshal", b, err)
}

func float32Case(name, text string) {
	f, err := strconv.ParseFloat(text, 32)
	if err != nil {
		fail("case %s: %v", name, err)
	}
	b, err := json.Marshal(float32(f))
	emitResult(name, "marshal", b, err)
}

func numberCase(name, text string) {
	n := json.Number(text)
	if f, err := n.Float64(); err != nil {
		emit(name, "float64", []byte("error"))
	} else {
		b, err := json.Marshal(f)
		emitResult(name, "float64", b, err)
	}
	if i, err := n.Int64(); err != nil {
		emit(name, "int64", []byte("error"))
	} else {
		emit(name, "int64", []byte(strconv.FormatInt(i, 10)))
	}
}

type inner struct {
	Zeta  string `json:"zeta"`
	Alpha int    `json:"alpha"`
}

// The record's raw member: escapes, number texts, empty and nested containers and HTML
// characters, with white space everywhere.
const recordText = " { \"k\" : [ 1.50 , {} , [ ] , \"\\u0041\\/<&>\u2028\" ] ,\n\t\"e\" : { \"x\" : { \"y\" : -0 } } } "

type record struct {
	Name    string                 `json:"name"`
	Count   int64                  `json:"count"`
	Size    uint64                 `json:"size"`
	Ratio   float64                `json:"ratio"`
	Small   float64                `json:"small"`
	Tags    []string               `json:"tags"`
	Empty   []string               `json:"empty"`
	Missing []string               `json:"missing"`
	Attrs   map[string]interface{} `json:"attrs"`
	NoAttrs map[string]int         `json:"noAttrs"`
	Inner   inner                  `json:"inner"`
	List    []inner                `json:"list"`
	Enabled bool                   `json:"enabled"`
	Raw     json.Number            `json:"raw"`
	Text    json.RawMessage        `json:"text"`
}

func fixedCases() {
	r := record{
		Name:    "vorn <core> & co\u2028",
		Count:   math.MinInt64,
		Size:    math.MaxUint64,
		Ratio:   0.1,
		Small:   1e-9,
		Tags:    []string{"b", "a"},
		Empty:   []string{},
		Missing: nil,
		Attrs: map[string]interface{}{
			"b": 1, "a": []int{}, "B": "x", "é": true, "aa": nil, "": map[string]int{},
			"\u2028": "sep", "a\x00": 2,
		},
		NoAttrs: map[string]int{},
		Inner:   inner{Zeta: "z", Alpha: 1},
		List:    []inner{{Zeta: "1", Alpha: 2}, {Zeta: "3", Alpha: 4}},
		Enabled: true,
		Raw:     json.Number("1.50e+3"),
		Text:    json.RawMessage(recordText),
	}
	writeAll("record", r)
	writeAll("map_int_keys_as_text", map[string]int{"10": 1, "9": 2, "-1": 3, "1e2": 4})
}

func anyCase(name string, data []byte) {
	var v interface{}
	if err := json.Unmarshal(data, &v); err != nil {
		emit(name, "any_error", []byte(err.Error()))
		return
	}
	written, err := json.Marshal(v)
	emitResult(name, "any", written, err)
}

func main() {
	if len(os.Args) != 2 {
		fail("usage: oracle TABLE")
	}
	table, err := os.ReadFile(os.Args[1])
	if err != nil {
		fail("%v", err)
	}
	for _, line := range strings.Split(string(table), "\n") {
		if line == "" || strings.HasPrefix(line, "#") {
			continue
		}
		parts := strings.SplitN(line, " ", 3)
		if len(parts) != 3 {
			fail("bad table line %q", line)
		}
		kind, name, text := parts[0], parts[1], parts[2]
		switch kind {
		case "doc":
			doc(name, unescape(text))
		case "bad":
			bad(name, unescape(text))
		case "deep":
			n, err := strconv.Atoi(text)
			if err != nil {
				fail("case %s: %v", name, err)
			}
			data := strings.Repeat("[", n) + strings.Repeat("]", n)
			var v interface{}
			if err := json.Unmarshal([]byte(data), &v); err != nil {
				bad(name, []byte(data))
			} else {
				// Indented output of thousands of levels is too large to be useful.
				compact, err := json.Marshal(v)
				emitResult(name, "compact", compact, err)
			}
		case "float":
			floatCase(name, text)
		case "float32":
			float32Case(name, text)
		case "number":
			numberCase(name, text)
		case "any":
			anyCase(name, unescape(text))
		default:
			fail("unknown kind %q", kind)
		}
	}
	fixedCases()
	if err := out.Flush(); err != nil {
		fail("%v", err)
	}
}
