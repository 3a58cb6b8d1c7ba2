// Command oracle executes a table of template cases with Go's text/template and prints, for
// each case, the output and the error text. The C++ template engine's tests run the same table
// and compare byte for byte. Usage: go run main.go cases.json
package main

import (
	"bytes"
	"encoding/json"
	"errors"
	"fmt"
	"os"
	"strings"
	"text/template"
)

type Item struct {
	Name  string
	Count int
	Tags  []string
	Price float64
}

func (i Item) Upper() string   { return strings.ToUpper(i.Name) }
func (i Item) Times(n int) int { return i.Count * n }
func (i Item) Self() Item      { return i }
func (i Item) Label(prefix string, n int8) string {
	return fmt.Sprintf("%s-%s-%d", prefix, i.Name, n)
}
func (i Item) Check(ok bool) (string, error) {
	if !ok {
		return "", errors.New("check failed")
	}
	return "checked", nil
}
func (i Item) Greet(greeting string, names ...string) string {
	return greeting + " " + strings.Join(names, ",") + " from " + i.Name
}

type Stamp struct {
	Year  int
	Month int
}

func (s Stamp) String() string { return fmt.Sprintf("%04d-%02d", s.Year, s.Month) }

type Root struct {
	Title  string
	Small  int8
	Big    int64
	Count  uint
	Byte   uint8
	Ratio  float32
	Score  float64
	OK     bool
	Items  []Item
	Ptr    *Item
	Nil    *Item
	Names  []string
	Ints   []int
	Scores map[string]int
	ByID   map[int]string
	Any    interface{}
	NilAny interface{}
	Nested Item
	Empty  []Item
	When   Stamp
	Fn     func(int) int
	Bytes  []byte
	Matrix [][]int
}

func (r Root) Hello(name string) string { return "hello " + name + " from " + r.Title }
func (r Root) Fails() (string, error)   { return "", errors.New("it failed") }
func (r Root) Sum(nums ...int) int {
	total := 0
	for _, n := range nums {
		total += n
	}
	return total
}

func rootFixture() Root {
	return Root{
		Title: "root",
		Small: -8,
		Big:   1 << 40,
		Count: 7,
		Byte:  65,
		Ratio: 0.1,
		Score: 2.5,
		OK:    true,
		Items: []Item{
			{Name: "apple", Count: 3, Tags: []string{"red", "fruit"}, Price: 1.25},
			{Name: "bread", Count: 0, Tags: nil, Price: 2},
			{Name: "cheese", Count: 12, Tags: []string{"dairy"}, Price: 1e7},
		},
		Ptr:    &Item{Name: "pointed", Count: 2},
		Nil:    nil,
		Names:  []string{"x", "y", "z"},
		Ints:   []int{3, 1, 2},
		Scores: map[string]int{"b": 2, "a": 1, "c": 3},
		ByID:   map[int]string{10: "ten", 2: "two", -1: "minus"},
		Any:    map[string]interface{}{"k": "v"},
		NilAny: nil,
		Nested: Item{Name: "nested", Count: 5},
		Empty:  []Item{},
		When:   Stamp{Year: 2024, Month: 3},
		Fn:     func(n int) int { return n * 2 },
		Bytes:  []byte("hi!"),
		Matrix: [][]int{{1, 2}, {3, 4}},
	}
}

func funcMap() template.FuncMap {
	return template.FuncMap{
		"upper":  strings.ToUpper,
		"add":    func(a, b int) int { return a + b },
		"add32":  func(a, b int32) int32 { return a + b },
		"concat": func(parts ...string) string { return strings.Join(parts, "") },
		"fail":   func(msg string) (string, error) { return "", errors.New(msg) },
		"boom":   func() string { panic("boom") },
		"list":   func(xs ...interface{}) []interface{} { return xs },
		"seq": func(n int) []int {
			out := []int{}
			for i := 0; i < n; i++ {
				out = append(out, i)
			}
			return out
		},
		"toInt":   func(f float64) int { return int(f) },
		"half":    func(x float64) float64 { return x / 2 },
		"nilItem": func() *Item { return nil },
		"mkItem":  func(name string) Item { return Item{Name: name, Count: 1} },
		"itemPtr": func(name string) *Item { return &Item{Name: name, Count: 4} },
		"anyNil":  func() interface{} { return nil },
		"nilFn":   func() func(int) int { return nil },
		"u8":      func(n uint8) uint8 { return n },
		"f32":     func(f float32) float32 { return f },
		"strs":    func(xs ...string) []string { return xs },
		"dict": func(kv ...interface{}) (map[string]interface{}, error) {
			if len(kv)%2 != 0 {
				return nil, errors.New("dict requires key/value pairs")
			}
			out := map[string]interface{}{}
			for i := 0; i < len(kv); i += 2 {
				k, ok := kv[i].(string)
				if !ok {
					return nil, fmt.Errorf("dict key must be a string, got %T", kv[i])
				}
				out[k] = kv[i+1]
			}
			return out, nil
		},
	}
}

type Case struct {
	Name    string          `json:"name"`
	Tmpl    *string         `json:"tmpl"`
	Parse   []string        `json:"parse"`
	Data    json.RawMessage `json:"data"`
	Fixture string          `json:"fixture"`
	Funcs   bool            `json:"funcs"`
	Option  string          `json:"option"`
	Exec    string          `json:"exec"`
	Delims  []string        `json:"delims"`
	Clone   []string        `json:"clone"`
}

type result struct {
	out string
	err error
}

func execute(t *template.Template, name string, data interface{}) result {
	var buf bytes.Buffer
	var err error
	if name != "" {
		err = t.ExecuteTemplate(&buf, name, data)
	} else {
		err = t.Execute(&buf, data)
	}
	return result{buf.String(), err}
}

func run(c Case) (res []result) {
	defer func() {
		if r := recover(); r != nil {
			res = append(res, result{"", fmt.Errorf("panic: %v", r)})
		}
	}()
	t := template.New("t")
	if len(c.Delims) == 2 {
		t.Delims(c.Delims[0], c.Delims[1])
	}
	if c.Funcs {
		t.Funcs(funcMap())
	}
	if c.Option != "" {
		t.Option(c.Option)
	}
	texts := c.Parse
	if c.Tmpl != nil {
		texts = append([]string{*c.Tmpl}, texts...)
	}
	for _, text := range texts {
		if _, err := t.Parse(text); err != nil {
			return []result{{"", err}}
		}
	}
	var data interface{}
	switch c.Fixture {
	case "root":
		data = rootFixture()
	case "rootptr":
		r := rootFixture()
		data = &r
	case "":
		if len(c.Data) > 0 {
			if err := json.Unmarshal(c.Data, &data); err != nil {
				panic(err)
			}
		}
	default:
		panic("unknown fixture " + c.Fixture)
	}
	if c.Clone != nil {
		clone, err := t.Clone()
		if err != nil {
			return []result{{"", err}}
		}
		for _, text := range c.Clone {
			if _, err := clone.Parse(text); err != nil {
				return []result{{"", err}}
			}
		}
		return []result{execute(clone, c.Exec, data), execute(t, c.Exec, data)}
	}
	return []result{execute(t, c.Exec, data)}
}

func main() {
	raw, err := os.ReadFile(os.Args[1])
	if err != nil {
		panic(err)
	}
	var cases []Case
	if err := json.Unmarshal(raw, &cases); err != nil {
		panic(err)
	}
	var out bytes.Buffer
	for _, c := range cases {
		fmt.Fprintf(&out, "=== %s\n", c.Name)
		for _, r := range run(c) {
			fmt.Fprintf(&out, "out %d\n%s\n", len(r.out), r.out)
			if r.err != nil {
				msg := r.err.Error()
				fmt.Fprintf(&out, "err %d\n%s\n", len(msg), msg)
			}
		}
	}
	os.Stdout.Write(out.Bytes())
}
