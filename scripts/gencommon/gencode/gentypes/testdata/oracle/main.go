// Answers what an alias's PascalCase form is under Go's own title rule: underscores become
// blanks, strings.Title upper-cases the first letter of each word, the blanks are removed.
//
//	main sweep       one line per block of 256 code points of planes 0 and 1, which hold
//	                 every cased letter: the form of the alias made of _ r r _ r . a r a
//	                 for each code point r of the block (surrogates left out), escaped as
//	                 the oracle tables escape
//	main ALIAS...    one line per alias
package main

import (
	"fmt"
	"os"
	"strings"
)

func pascal(alias string) string {
	return strings.ReplaceAll(strings.Title(strings.ReplaceAll(alias, "_", " ")), " ", "")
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
	out := os.Stdout
	if len(os.Args) == 2 && os.Args[1] == "sweep" {
		var b strings.Builder
		for block := rune(0); block <= 0x1FFFF; block += 256 {
			var alias strings.Builder
			for r := block; r < block+256; r++ {
				if r >= 0xD800 && r <= 0xDFFF {
					continue
				}
				s := string(r)
				alias.WriteString("_" + s + s + "_" + s + ".a" + s + "a")
			}
			b.WriteString(escape(pascal(alias.String())))
			b.WriteByte('\n')
		}
		out.WriteString(b.String())
		return
	}
	for _, a := range os.Args[1:] {
		fmt.Fprintln(out, escape(pascal(a)))
	}
}
