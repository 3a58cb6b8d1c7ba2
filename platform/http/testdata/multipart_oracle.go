// Answers multipart cases with Go's mime/multipart.Writer: every line of the file named by
// the argument is tab-separated escaped fields, the boundary and then groups of four: the
// kind ("field" or "file"), the field name, the file name (unused for a field) and the part's
// content. Every output line is the escaped body, a tab and the form's content type, or
// "error" and the error's text when the boundary is refused.
package main

import (
	"bufio"
	"fmt"
	"mime/multipart"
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

func main() {
	file, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, "oracle:", err)
		os.Exit(2)
	}
	defer file.Close()
	scanner := bufio.NewScanner(file)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for scanner.Scan() {
		line := scanner.Text()
		if line == "" || strings.HasPrefix(line, "#") {
			continue
		}
		fields := strings.Split(line, "\t")
		for i := range fields {
			fields[i] = unescape(fields[i])
		}
		var b strings.Builder
		w := multipart.NewWriter(&b)
		if err := w.SetBoundary(fields[0]); err != nil {
			fmt.Fprintln(out, "error\t"+escape(err.Error()))
			continue
		}
		for i := 1; i+4 <= len(fields); i += 4 {
			var part interface{ Write([]byte) (int, error) }
			if fields[i] == "file" {
				part, err = w.CreateFormFile(fields[i+1], fields[i+2])
			} else {
				part, err = w.CreateFormField(fields[i+1])
			}
			if err != nil {
				fmt.Fprintln(os.Stderr, "oracle:", err)
				os.Exit(2)
			}
			part.Write([]byte(fields[i+3]))
		}
		w.Close()
		fmt.Fprintln(out, escape(b.String())+"\t"+escape(w.FormDataContentType()))
	}
}

func fail(format string, args ...any) {
	fmt.Fprintf(os.Stderr, "oracle: "+format+"\n", args...)
	os.Exit(2)
}
