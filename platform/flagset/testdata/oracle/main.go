// Command oracle runs the scenarios of a table through Go's flag package (ContinueOnError,
// output captured) and prints one line per scenario: the parse result, every option's value,
// the remaining arguments and the captured output, so the C++ tests can compare byte for byte.
//
//	oracle FILE
//
// Table lines hold tab-separated fields (escapes \\ \t \n \r \xNN):
//
//	set   NAME                       starts a scenario with a new flag set
//	flag  KIND NAME DEFAULT USAGE    declares an option (KIND: string int bool duration list
//	                                 func switch)
//	args  ARG...                     parses the arguments and prints the scenario's line
package main

import (
	"bufio"
	"bytes"
	"errors"
	"flag"
	"fmt"
	"os"
	"strconv"
	"strings"
	"time"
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

func fail(format string, args ...any) {
	fmt.Fprintf(os.Stderr, "oracle: "+format+"\n", args...)
	os.Exit(2)
}

// list appends every occurrence; its text is the items joined by ",".
type list []string

func (l *list) String() string     { return strings.Join(*l, ",") }
func (l *list) Set(s string) error { *l = append(*l, s); return nil }

// switchLog is a boolean option that records what it was set to; "maybe" is refused.
type switchLog struct{ log *[]string }

func (s switchLog) String() string   { return "" }
func (s switchLog) IsBoolFlag() bool { return true }
func (s switchLog) Set(v string) error {
	if v == "maybe" {
		return errors.New("not a switch value")
	}
	*s.log = append(*s.log, v)
	return nil
}

type scenario struct {
	fs    *flag.FlagSet
	out   bytes.Buffer
	names []string
	logs  map[string]*[]string
	panic string
}

func (sc *scenario) declare(kind, name, def, usage string) {
	defer func() {
		if r := recover(); r != nil && sc.panic == "" {
			sc.panic = fmt.Sprint(r)
		}
	}()
	switch kind {
	case "string":
		sc.fs.String(name, def, usage)
	case "int":
		v, err := strconv.Atoi(def)
		if err != nil {
			fail("bad int default %q", def)
		}
		sc.fs.Int(name, v, usage)
	case "bool":
		sc.fs.Bool(name, def == "true", usage)
	case "duration":
		v, err := time.ParseDuration(def)
		if err != nil {
			fail("bad duration default %q", def)
		}
		sc.fs.Duration(name, v, usage)
	case "list":
		l := &list{}
		if def != "" {
			*l = strings.Split(def, ",")
		}
		sc.fs.Var(l, name, usage)
	case "func":
		log := &[]string{}
		sc.logs[name] = log
		sc.fs.Func(name, usage, func(v string) error {
			if v == "bad" {
				return errors.New("bad value")
			}
			*log = append(*log, v)
			return nil
		})
	case "switch":
		log := &[]string{}
		sc.logs[name] = log
		sc.fs.Var(switchLog{log}, name, usage)
	default:
		fail("unknown kind %q", kind)
	}
	sc.names = append(sc.names, name)
}

func (sc *scenario) run(args []string) string {
	var b strings.Builder
	if sc.panic != "" {
		fmt.Fprintf(&b, "panic: %s\n", sc.panic)
	} else {
		// Values are printed after a successful parse only: on a failure Go has already
		// overwritten the failing option with a zero value, where FlagSet leaves it alone.
		err := sc.fs.Parse(args)
		if err != nil {
			fmt.Fprintf(&b, "error: %v\n", err)
		} else {
			b.WriteString("ok\n")
		}
		set := map[string]bool{}
		sc.fs.Visit(func(f *flag.Flag) { set[f.Name] = true })
		for _, name := range sc.names {
			f := sc.fs.Lookup(name)
			if f == nil || err != nil {
				continue
			}
			value := f.Value.String()
			if log, ok := sc.logs[name]; ok {
				value = "[" + strings.Join(*log, " ") + "]"
			}
			mark := ""
			if set[name] {
				mark = "*"
			}
			fmt.Fprintf(&b, "%s%s=%s\n", name, mark, value)
		}
		fmt.Fprintf(&b, "args=%q\n", sc.fs.Args())
	}
	b.WriteString("output:\n")
	b.WriteString(sc.out.String())
	return b.String()
}

func main() {
	if len(os.Args) != 2 {
		fail("usage: oracle FILE")
	}
	file, err := os.Open(os.Args[1])
	if err != nil {
		fail("%v", err)
	}
	defer file.Close()
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()

	var sc *scenario
	scanner := bufio.NewScanner(file)
	for scanner.Scan() {
		line := scanner.Text()
		if line == "" || line[0] == '#' {
			continue
		}
		f := strings.Split(line, "\t")
		for i := range f {
			f[i] = unescape(f[i])
		}
		switch f[0] {
		case "set":
			sc = &scenario{fs: flag.NewFlagSet(f[1], flag.ContinueOnError), logs: map[string]*[]string{}}
			sc.fs.SetOutput(&sc.out)
		case "flag":
			if len(f) != 5 {
				fail("flag needs KIND NAME DEFAULT USAGE: %q", line)
			}
			sc.declare(f[1], f[2], f[3], f[4])
		case "args":
			fmt.Fprintln(out, escape(sc.run(f[1:])))
		default:
			fail("unknown line %q", line)
		}
	}
	if err := scanner.Err(); err != nil {
		fail("%v", err)
	}
}
