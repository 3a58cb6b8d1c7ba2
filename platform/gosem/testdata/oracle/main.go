// Command oracle prints what Go's standard library answers for the cases of a table, one
// output line per case, so the C++ tests can compare their own answers byte for byte.
//
//	oracle cases FILE   one line per case of FILE (see ../cases.txt for the format)
//	oracle unicode      one line per code point 0..10FFFF with its classes
//
// Table lines hold tab-separated fields; a field may use the escapes \\ \t \n \r and \xNN.
// Output lines use the same escapes for backslash, tab, CR, LF and other control bytes.
package main

import (
	"bufio"
	"fmt"
	"math"
	"net/url"
	"os"
	"path"
	"path/filepath"
	"strconv"
	"strings"
	"time"
	"unicode"
	"unicode/utf8"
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

func atoi(s string) int {
	v, err := strconv.Atoi(s)
	if err != nil {
		fail("bad number %q", s)
	}
	return v
}

// A float operand: a literal ParseFloat reads, or bits:HEX for an exact bit pattern.
func operand(s string) float64 {
	if strings.HasPrefix(s, "bits:") {
		v, err := strconv.ParseUint(s[5:], 16, 64)
		if err != nil {
			fail("bad bit pattern %q", s)
		}
		return math.Float64frombits(v)
	}
	v, err := strconv.ParseFloat(s, 64)
	if err != nil {
		fail("bad float operand %q", s)
	}
	return v
}

func result(v string, err error) string {
	if err != nil {
		return "error: " + err.Error()
	}
	return v
}

// A parsed URL as one line: every field of url.URL, then Hostname() and Port().
func urlLine(u *url.URL, err error) string {
	if err != nil {
		return "error: " + err.Error()
	}
	user := "nil"
	if u.User != nil {
		password, set := u.User.Password()
		user = fmt.Sprintf("%q:%q:%t", u.User.Username(), password, set)
	}
	return fmt.Sprintf("scheme=%q opaque=%q user=%s host=%q hostname=%q port=%q path=%q "+
		"rawpath=%q omithost=%t forcequery=%t query=%q fragment=%q rawfragment=%q",
		u.Scheme, u.Opaque, user, u.Host, u.Hostname(), u.Port(), u.Path, u.RawPath,
		u.OmitHost, u.ForceQuery, u.RawQuery, u.Fragment, u.RawFragment)
}

// A parsed time as one line: the instant, the offset and both writers' texts.
func timeLine(t time.Time, err error) string {
	if err != nil {
		return "error: " + err.Error()
	}
	_, offset := t.Zone()
	return fmt.Sprintf("unix=%d nanos=%d offset=%d text=%s date=%s", t.Unix(), t.Nanosecond(),
		offset, t.Format(time.RFC3339Nano), t.Format("2006-01-02"))
}

func int64Operand(s string) int64 {
	v, err := strconv.ParseInt(s, 10, 64)
	if err != nil {
		fail("bad integer %q", s)
	}
	return v
}

func answer(f []string) string {
	switch f[0] {
	case "quote":
		return strconv.Quote(f[1])
	case "quoterune":
		r, err := strconv.ParseUint(f[1], 16, 32)
		if err != nil {
			fail("bad rune operand %q", f[1])
		}
		return strconv.QuoteRune(rune(r))
	case "quoteascii":
		return strconv.QuoteToASCII(f[1])
	case "quoteruneascii":
		r, err := strconv.ParseUint(f[1], 16, 32)
		if err != nil {
			fail("bad rune operand %q", f[1])
		}
		return strconv.QuoteRuneToASCII(rune(r))
	case "canbackquote":
		return strconv.FormatBool(strconv.CanBackquote(f[1]))
	case "unquote":
		return result(strconv.Unquote(f[1]))
	case "unquotechar":
		v, multibyte, tail, err := strconv.UnquoteChar(f[1], f[2][0])
		return result(fmt.Sprintf("%x %t %s", v, multibyte, tail), err)
	case "parseint":
		v, err := strconv.ParseInt(f[1], atoi(f[2]), atoi(f[3]))
		return result(strconv.FormatInt(v, 10), err)
	case "parseuint":
		v, err := strconv.ParseUint(f[1], atoi(f[2]), atoi(f[3]))
		return result(strconv.FormatUint(v, 10), err)
	case "parsebool":
		v, err := strconv.ParseBool(f[1])
		return result(strconv.FormatBool(v), err)
	case "parsefloat":
		v, err := strconv.ParseFloat(f[1], atoi(f[2]))
		return result(fmt.Sprintf("bits:%016x", math.Float64bits(v)), err)
	case "formatfloat":
		return strconv.FormatFloat(operand(f[1]), f[2][0], atoi(f[3]), atoi(f[4]))
	case "formatv":
		return fmt.Sprint(operand(f[1]))
	case "formatv32":
		return fmt.Sprint(float32(operand(f[1])))
	case "formatvlist":
		return fmt.Sprint(f[1:])
	case "formatvmap":
		m := map[string]string{}
		for i := 1; i+1 < len(f); i += 2 {
			m[f[i]] = f[i+1]
		}
		return fmt.Sprint(m)
	case "parseduration":
		d, err := time.ParseDuration(f[1])
		return result(strconv.FormatInt(int64(d), 10), err)
	case "formatduration":
		v, err := strconv.ParseInt(f[1], 10, 64)
		if err != nil {
			fail("bad duration %q", f[1])
		}
		return time.Duration(v).String()
	case "clean":
		return filepath.Clean(f[1])
	case "join":
		return filepath.Join(f[1:]...)
	case "rel":
		return result(filepath.Rel(f[1], f[2]))
	case "base":
		return filepath.Base(f[1])
	case "dir":
		return filepath.Dir(f[1])
	case "ext":
		return filepath.Ext(f[1])
	case "isabs":
		return strconv.FormatBool(filepath.IsAbs(f[1]))
	case "split":
		dir, file := filepath.Split(f[1])
		return dir + "|" + file
	case "decoderune":
		r, size := utf8.DecodeRuneInString(f[1])
		return fmt.Sprintf("%x/%d", r, size)
	case "decodeall":
		var parts []string
		for s := f[1]; s != ""; {
			r, size := utf8.DecodeRuneInString(s)
			parts = append(parts, fmt.Sprintf("%x/%d", r, size))
			s = s[size:]
		}
		return fmt.Sprintf("%s valid=%t count=%d", strings.Join(parts, " "),
			utf8.ValidString(f[1]), utf8.RuneCountInString(f[1]))
	case "decodelast":
		r, size := utf8.DecodeLastRuneInString(f[1])
		return fmt.Sprintf("%x/%d", r, size)
	case "trimspace":
		return strings.TrimSpace(f[1])
	case "stringssplit":
		pieces := strings.Split(f[1], f[2])
		out := strconv.Itoa(len(pieces))
		for _, p := range pieces {
			out += "[" + p + "]"
		}
		return out
	case "stringsjoin":
		return strings.Join(f[2:], f[1])
	case "parseurl":
		return urlLine(url.Parse(f[1]))
	case "parserequesturi":
		return urlLine(url.ParseRequestURI(f[1]))
	case "urlredacted":
		u, err := url.Parse(f[1])
		if err != nil {
			return "error: " + err.Error()
		}
		return u.String() + " " + u.Redacted()
	case "queryescape":
		return url.QueryEscape(f[1])
	case "pathescape":
		return url.PathEscape(f[1])
	case "parserfc3339":
		return timeLine(time.Parse(time.RFC3339Nano, f[1]))
	case "parsedate":
		return timeLine(time.Parse("2006-01-02", f[1]))
	case "formatrfc3339":
		zone := time.FixedZone("", int(int64Operand(f[3])))
		t := time.Unix(int64Operand(f[1]), int64Operand(f[2])).In(zone)
		return t.Format(time.RFC3339Nano) + " " + t.Format("2006-01-02")
	case "stringsfields":
		pieces := strings.Fields(f[1])
		out := strconv.Itoa(len(pieces))
		for _, p := range pieces {
			out += "[" + p + "]"
		}
		return out
	case "tolower":
		return strings.ToLower(f[1])
	case "toupper":
		return strings.ToUpper(f[1])
	case "match":
		matched, err := path.Match(f[1], f[2])
		return result(strconv.FormatBool(matched), err)
	case "encoderune":
		v, err := strconv.ParseInt(f[1], 16, 64)
		if err != nil {
			fail("bad rune %q", f[1])
		}
		return string(utf8.AppendRune(nil, rune(v)))
	}
	fail("unknown operation %q", f[0])
	return ""
}

func cases(path string) {
	file, err := os.Open(path)
	if err != nil {
		fail("%v", err)
	}
	defer file.Close()
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	scanner := bufio.NewScanner(file)
	scanner.Buffer(make([]byte, 1<<20), 1<<20)
	for scanner.Scan() {
		line := scanner.Text()
		if line == "" || line[0] == '#' {
			continue
		}
		fields := strings.Split(line, "\t")
		for i := range fields {
			fields[i] = unescape(fields[i])
		}
		fmt.Fprintln(out, escape(answer(fields)))
	}
	if err := scanner.Err(); err != nil {
		fail("%v", err)
	}
}

// One line per code point: hex, class letters, simple upper and lower mappings, and the
// quoted one-rune string. Letters: a assigned, L letter, D digit, N number, S space,
// U upper, l lower, P print, G graphic.
func unicodeTable() {
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	assigned := []*unicode.RangeTable{unicode.L, unicode.M, unicode.N, unicode.P, unicode.S,
		unicode.Z, unicode.C}
	flag := func(b bool, c byte, buf []byte) []byte {
		if b {
			return append(buf, c)
		}
		return append(buf, '-')
	}
	for r := rune(0); r <= unicode.MaxRune; r++ {
		var classes []byte
		classes = flag(unicode.In(r, assigned...), 'a', classes)
		classes = flag(unicode.IsLetter(r), 'L', classes)
		classes = flag(unicode.IsDigit(r), 'D', classes)
		classes = flag(unicode.IsNumber(r), 'N', classes)
		classes = flag(unicode.IsSpace(r), 'S', classes)
		classes = flag(unicode.IsUpper(r), 'U', classes)
		classes = flag(unicode.IsLower(r), 'l', classes)
		classes = flag(unicode.IsPrint(r), 'P', classes)
		classes = flag(unicode.IsGraphic(r), 'G', classes)
		fmt.Fprintf(out, "%x %s %x %x %s\n", r, classes, unicode.ToUpper(r), unicode.ToLower(r),
			escape(strconv.Quote(string(r))))
	}
}

func main() {
	switch {
	case len(os.Args) == 3 && os.Args[1] == "cases":
		cases(os.Args[2])
	case len(os.Args) == 2 && os.Args[1] == "unicode":
		unicodeTable()
	default:
		fail("usage: oracle cases FILE | oracle unicode")
	}
}
