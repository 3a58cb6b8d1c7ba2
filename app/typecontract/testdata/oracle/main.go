// Command oracle answers what Go's standard library makes of the contract texts the C++ tests
// produce, so the tests can compare byte for byte.
//
//	oracle floats FILE       one line per line of FILE: "ok " and the number read by
//	                         strconv.ParseFloat(text, 64) in its shortest form, or "err " and
//	                         the error's text
//	oracle remarshal FILE... one line per FILE: the JSON document on the file's second line,
//	                         decoded into the contract records named on its first line
//	                         ("registry" or "errors") and encoded again with
//	                         encoding/json
//	oracle decode FILE...    one line per FILE: the JSON document it holds decoded into a
//	                         Type by json.Unmarshal, "ok " and the record encoded again, or
//	                         "err " and the error's text (Go's type names given with the
//	                         package name typecontract)
//
// Lines of FILE and output lines escape backslash, tab, CR, LF and other control bytes as
// \\ \t \r \n and \xNN.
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

// The contract records with the keys and omission rules of the contract JSON.
type Field struct {
	Name     string `json:"name"`
	Type     string `json:"type"`
	LabelKey string `json:"labelKey,omitempty"`
	HelpKey  string `json:"helpKey,omitempty"`
	Required bool   `json:"required,omitempty"`
	Nullable bool   `json:"nullable,omitempty"`
}

type Option struct {
	Value    string `json:"value"`
	LabelKey string `json:"labelKey"`
}

type Constraint struct {
	Kind       string  `json:"kind"`
	Value      float64 `json:"value"`
	Left       string  `json:"left,omitempty"`
	Right      string  `json:"right,omitempty"`
	MessageKey string  `json:"messageKey"`
}

type Presentation struct {
	Component     string         `json:"component"`
	ValueProperty string         `json:"valueProperty"`
	Properties    map[string]any `json:"properties,omitempty"`
}

type Column struct {
	Suffix   string `json:"suffix"`
	Path     string `json:"path"`
	SQL      string `json:"sql"`
	Nullable bool   `json:"nullable,omitempty"`
}

type Storage struct {
	Strategy    string   `json:"strategy"`
	Columns     []Column `json:"columns"`
	SearchPaths []string `json:"searchPaths,omitempty"`
}

type Implementation struct {
	GoPackage   string `json:"goPackage,omitempty"`
	GoName      string `json:"goName,omitempty"`
	TSModule    string `json:"tsModule,omitempty"`
	TSName      string `json:"tsName,omitempty"`
	TSSchema    string `json:"tsSchema,omitempty"`
	FieldModule string `json:"fieldModule,omitempty"`
	FieldName   string `json:"fieldName,omitempty"`
}

type Type struct {
	ID               string                  `json:"id"`
	ModelName        string                  `json:"modelName,omitempty"`
	Kind             string                  `json:"kind"`
	Base             string                  `json:"base,omitempty"`
	Fields           []Field                 `json:"fields,omitempty"`
	ElementType      string                  `json:"elementType,omitempty"`
	Options          []Option                `json:"options,omitempty"`
	Constraints      []Constraint            `json:"constraints,omitempty"`
	Presentations    map[string]Presentation `json:"presentations,omitempty"`
	Errors           map[string]string       `json:"errors,omitempty"`
	Storage          *Storage                `json:"storage,omitempty"`
	Implementation   *Implementation         `json:"implementation,omitempty"`
	NativeValidation string                  `json:"nativeValidation,omitempty"`
	Normalization    []string                `json:"normalization,omitempty"`
}

type Error struct {
	TypeID     string         `json:"typeId"`
	Path       string         `json:"path"`
	Code       string         `json:"code"`
	Parameters map[string]any `json:"parameters"`
	MessageKey string         `json:"-"`
}

func fail(format string, args ...any) {
	fmt.Fprintf(os.Stderr, "oracle: "+format+"\n", args...)
	os.Exit(2)
}

func unescape(s string) string {
	var b strings.Builder
	for i := 0; i < len(s); i++ {
		if s[i] != '\\' || i+1 >= len(s) {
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
				fail("bad \\x escape in %q", s)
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
		switch c := s[i]; {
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

func floats(path string) {
	data, err := os.ReadFile(path)
	if err != nil {
		fail("%v", err)
	}
	scanner := bufio.NewScanner(bytes.NewReader(data))
	for scanner.Scan() {
		v, err := strconv.ParseFloat(unescape(scanner.Text()), 64)
		if err != nil {
			fmt.Println("err " + escape(err.Error()))
			continue
		}
		fmt.Println("ok " + strconv.FormatFloat(v, 'g', -1, 64))
	}
}

func remarshal(path string) {
	data, err := os.ReadFile(path)
	if err != nil {
		fail("%v", err)
	}
	kind, doc, found := bytes.Cut(data, []byte("\n"))
	if !found {
		fail("%s: no kind line", path)
	}
	var target any
	switch string(kind) {
	case "registry":
		target = &map[string]Type{}
	case "errors":
		target = &[]Error{}
	default:
		fail("%s: unknown kind %q", path, kind)
	}
	decoder := json.NewDecoder(bytes.NewReader(doc))
	decoder.DisallowUnknownFields()
	if err := decoder.Decode(target); err != nil {
		fail("%s: %v", path, err)
	}
	out, err := json.Marshal(target)
	if err != nil {
		fail("%s: %v", path, err)
	}
	fmt.Println(escape(string(out)))
}

func decode(path string) {
	data, err := os.ReadFile(path)
	if err != nil {
		fail("%v", err)
	}
	var t Type
	if err := json.Unmarshal(data, &t); err != nil {
		fmt.Println("err " + escape(strings.ReplaceAll(err.Error(), "main.", "typecontract.")))
		return
	}
	out, err := json.Marshal(t)
	if err != nil {
		fail("%s: %v", path, err)
	}
	fmt.Println("ok " + escape(string(out)))
}

func main() {
	if len(os.Args) < 3 {
		fail("usage: oracle floats FILE | oracle remarshal FILE... | oracle decode FILE...")
	}
	switch os.Args[1] {
	case "floats":
		floats(os.Args[2])
	case "remarshal":
		for _, path := range os.Args[2:] {
			remarshal(path)
		}
	case "decode":
		for _, path := range os.Args[2:] {
			decode(path)
		}
	default:
		fail("unknown mode %q", os.Args[1])
	}
}
