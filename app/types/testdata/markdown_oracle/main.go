// Command markdown_oracle converts the Markdown of a case table with Go's regexp, strings and
// encoding/json, for the Markdown import's tests to compare with byte for byte.
//
// Usage: markdown_oracle TABLE
//
// Each table line is "NAME<TAB>MARKDOWN" with the escapes \\ \t \n \r and \xNN; blank lines
// and lines starting with "#" are skipped. For each case one line is printed, escaped the same
// way: the compact document (time 1700000000250), or "error: " and the message. Documents are
// not validated: the table holds only cases whose documents are valid. Bare URL lines under
// https://video.example/ are videos (with a video URL when the path ends in "/full").
package main

import (
	"bufio"
	"encoding/json"
	"fmt"
	"net/url"
	"os"
	"regexp"
	"strconv"
	"strings"
)

var (
	headingRe  = regexp.MustCompile(`^(#{1,6})[ \t]+(.+?)[ \t]*#*[ \t]*$`)
	listItemRe = regexp.MustCompile(`^([ \t]*)(?:[-+*]|(\d{1,9})[.)])[ \t]+(.+)$`)
	imageRe    = regexp.MustCompile(`^!\[([^]]*)\]\(([^\s)"'<>]+)(?:\s+"[^"]*")?\)$`)
	videoRe    = regexp.MustCompile(`^(https://\S+)$`)
	codeRe     = regexp.MustCompile("`([^`]+)`")
	boldRe     = regexp.MustCompile(`\*\*([^*]+)\*\*|__([^_]+)__`)
	linkRe     = regexp.MustCompile(`\[([^]]+)\]\((https?://[^\s)"'<>]+|#[\pL\pN][\pL\pN._:-]*|/(?:[^/\\\s)"'<>][^\s)"'<>]*)?)\)`)
	numberRe   = regexp.MustCompile(`^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$`)
	staticRe   = regexp.MustCompile(`^/static/(?:[A-Za-z0-9_-][A-Za-z0-9_.-]*/)*[A-Za-z0-9_-][A-Za-z0-9_.-]*$`)
	mediaRe    = regexp.MustCompile(`^/media/editor_media/[A-Za-z0-9_-]{16,64}/image$`)
	escaper    = strings.NewReplacer("&", "&amp;", "<", "&lt;", ">", "&gt;")
)

type obj = map[string]any

func inline(s string) string {
	s = escaper.Replace(s)
	s = codeRe.ReplaceAllString(s, "<code>$1</code>")
	s = boldRe.ReplaceAllStringFunc(s, func(m string) string { return "<b>" + strings.Trim(m, "*_") + "</b>" })
	return linkRe.ReplaceAllString(s, `<a href="$2">$1</a>`)
}

func inlineLines(lines []string) string {
	parts := make([]string, len(lines))
	for i, l := range lines {
		l = strings.TrimRight(l, " \t")
		parts[i] = strings.TrimSuffix(l, `\`)
	}
	return strings.ReplaceAll(inline(strings.Join(parts, "\n")), "\n", "<br>")
}

func isDivider(line string) bool {
	c := strings.ReplaceAll(strings.TrimSpace(line), " ", "")
	if len(c) < 3 || strings.Trim(c, "-*_") != "" {
		return false
	}
	return strings.Contains(c, "---") || strings.Contains(c, "***") || strings.Contains(c, "___")
}

func isTableDivider(line string) bool {
	c := strings.ReplaceAll(strings.TrimSpace(line), " ", "")
	if !strings.Contains(c, "-") {
		return false
	}
	for _, cell := range strings.Split(strings.Trim(c, "|"), "|") {
		if len(cell) < 3 || strings.Trim(cell, "-:") != "" {
			return false
		}
	}
	return true
}

type item struct {
	indent  int
	ordered bool
	number  int
	content string
}

func listItem(line string) (item, bool) {
	m := listItemRe.FindStringSubmatch(line)
	if m == nil || isDivider(line) {
		return item{}, false
	}
	it := item{content: m[3]}
	for _, r := range m[1] {
		if r == '\t' {
			it.indent = (it.indent/4 + 1) * 4
		} else {
			it.indent++
		}
	}
	if m[2] != "" {
		it.ordered = true
		it.number, _ = strconv.Atoi(m[2])
	}
	return it, true
}

func httpsImage(s string) bool {
	u, err := url.ParseRequestURI(s)
	return err == nil && u.Scheme == "https" && u.Host != ""
}

type entry struct {
	content string
	items   []entry
}

type converter struct{ lines []string }

func (c *converter) startsBlock(i int) bool {
	l := c.lines[i]
	t := strings.TrimSpace(l)
	_, isItem := listItem(l)
	return headingRe.MatchString(l) || isDivider(l) || isItem || strings.HasPrefix(t, ">") ||
		strings.HasPrefix(t, "```") || strings.HasPrefix(t, "~~~") || strings.HasPrefix(t, ":::") ||
		imageRe.MatchString(t) || (strings.Contains(l, "|") && i+1 < len(c.lines) && isTableDivider(c.lines[i+1]))
}

func (c *converter) list(i int, it item, min int) ([]entry, int) {
	entries := []entry{{content: inline(it.content)}}
	next := i + 1
	for {
		j := next
		for j < len(c.lines) && strings.TrimSpace(c.lines[j]) == "" {
			j++
		}
		if j == len(c.lines) {
			break
		}
		n, ok := listItem(c.lines[j])
		if !ok || n.indent < min {
			break
		}
		if n.indent < it.indent+2 {
			if n.ordered != it.ordered {
				break
			}
			entries = append(entries, entry{content: inline(n.content)})
			next = j + 1
			continue
		}
		nested, after := c.list(j, n, it.indent+2)
		entries[len(entries)-1].items = append(entries[len(entries)-1].items, nested...)
		next = after
	}
	return entries, next
}

func nestedItems(es []entry) []any {
	out := []any{}
	for _, e := range es {
		out = append(out, obj{"content": e.content, "items": nestedItems(e.items), "meta": obj{}})
	}
	return out
}

func block(t string, data obj) obj { return obj{"type": t, "data": data} }

func (c *converter) custom(i int) (obj, int, error) {
	t := strings.TrimSpace(strings.TrimPrefix(strings.TrimSpace(c.lines[i]), ":::"))
	if t == "" {
		return nil, 0, fmt.Errorf("custom Markdown block at line %d has an empty type", i+1)
	}
	data := obj{}
	var body []string
	inBody := false
	for j := i + 1; j < len(c.lines); j++ {
		l := c.lines[j]
		tl := strings.TrimSpace(l)
		if tl == ":::" {
			if inBody {
				data["content"] = strings.Join(body, "\n")
			}
			return block(t, data), j + 1, nil
		}
		if inBody {
			body = append(body, l)
			continue
		}
		if tl == "" {
			inBody = true
			continue
		}
		k := strings.Index(l, ":")
		if k < 0 || strings.TrimSpace(l[:k]) == "" {
			return nil, 0, fmt.Errorf("custom Markdown block at line %d has an invalid property", j+1)
		}
		name, value := strings.TrimSpace(l[:k]), strings.TrimSpace(l[k+1:])
		if name == "content" {
			return nil, 0, fmt.Errorf("custom Markdown block at line %d uses reserved property %q", j+1, name)
		}
		if _, dup := data[name]; dup {
			return nil, 0, fmt.Errorf("custom Markdown block at line %d repeats property %q", j+1, name)
		}
		switch {
		case value == "null":
			data[name] = nil
		case value == "true" || value == "false":
			data[name] = value == "true"
		case numberRe.MatchString(value):
			data[name] = json.Number(value)
		default:
			data[name] = value
		}
	}
	return nil, 0, fmt.Errorf("custom Markdown block at line %d is not closed", i+1)
}

func lookup(u string) (obj, bool) {
	if !strings.HasPrefix(u, "https://video.example/") {
		return nil, false
	}
	d := obj{"source": u}
	if strings.HasSuffix(u, "/full") {
		d["video"] = "https://video.example/v.mp4"
	}
	return d, true
}

func (c *converter) run() ([]any, error) {
	blocks := []any{}
	for i := 0; i < len(c.lines); {
		l := c.lines[i]
		t := strings.TrimSpace(l)
		if t == "" {
			i++
			continue
		}
		if strings.HasPrefix(t, ":::") {
			b, next, err := c.custom(i)
			if err != nil {
				return nil, err
			}
			blocks = append(blocks, b)
			i = next
			continue
		}
		if strings.HasPrefix(t, "```") || strings.HasPrefix(t, "~~~") {
			fence := t[:3]
			var code []string
			j := i + 1
			for ; j < len(c.lines); j++ {
				if strings.HasPrefix(strings.TrimSpace(c.lines[j]), fence) {
					j++
					break
				}
				code = append(code, c.lines[j])
			}
			blocks = append(blocks, block("code", obj{"code": strings.Join(code, "\n")}))
			i = j
			continue
		}
		if m := headingRe.FindStringSubmatch(l); m != nil {
			level := len(m[1])
			if level < 2 {
				level = 2
			}
			if level > 4 {
				level = 4
			}
			blocks = append(blocks, block("header", obj{"level": level, "text": inline(m[2])}))
			i++
			continue
		}
		if isDivider(l) {
			blocks = append(blocks, block("delimiter", obj{}))
			i++
			continue
		}
		if strings.Contains(l, "|") && i+1 < len(c.lines) && isTableDivider(c.lines[i+1]) {
			row := func(s string) []any {
				cells := []any{}
				for _, cell := range strings.Split(strings.Trim(strings.TrimSpace(s), "|"), "|") {
					cells = append(cells, inline(strings.TrimSpace(cell)))
				}
				return cells
			}
			rows := []any{row(l)}
			j := i + 2
			for ; j < len(c.lines) && strings.Contains(c.lines[j], "|") && strings.TrimSpace(c.lines[j]) != ""; j++ {
				rows = append(rows, row(c.lines[j]))
			}
			blocks = append(blocks, block("table", obj{"content": rows, "withHeadings": true}))
			i = j
			continue
		}
		if strings.HasPrefix(t, ">") {
			var texts []string
			j := i
			for ; j < len(c.lines) && strings.HasPrefix(strings.TrimSpace(c.lines[j]), ">"); j++ {
				texts = append(texts, strings.TrimSpace(strings.TrimPrefix(strings.TrimSpace(c.lines[j]), ">")))
			}
			blocks = append(blocks, block("quote", obj{"text": inlineLines(texts)}))
			i = j
			continue
		}
		if it, ok := listItem(l); ok {
			entries, next := c.list(i, it, 0)
			style := "unordered"
			if it.ordered {
				style = "ordered"
			}
			nested := it.ordered && it.number != 1
			for _, e := range entries {
				nested = nested || len(e.items) > 0
			}
			if nested {
				meta := obj{}
				if it.ordered && it.number != 1 {
					meta["start"] = it.number
				}
				blocks = append(blocks, block("list", obj{"items": nestedItems(entries), "meta": meta, "style": style}))
			} else {
				texts := []any{}
				for _, e := range entries {
					texts = append(texts, e.content)
				}
				blocks = append(blocks, block("list", obj{"items": texts, "style": style}))
			}
			i = next
			continue
		}
		if m := imageRe.FindStringSubmatch(t); m != nil && (httpsImage(m[2]) || staticRe.MatchString(m[2]) || mediaRe.MatchString(m[2])) {
			blocks = append(blocks, block("image", obj{"caption": escaper.Replace(m[1]), "file": obj{"url": m[2]}}))
			i++
			continue
		}
		if videoRe.MatchString(t) {
			if d, ok := lookup(t); ok {
				blocks = append(blocks, block("embed", d))
				i++
				continue
			}
		}
		texts := []string{l}
		j := i + 1
		for ; j < len(c.lines) && strings.TrimSpace(c.lines[j]) != "" && !c.startsBlock(j); j++ {
			texts = append(texts, c.lines[j])
		}
		blocks = append(blocks, block("paragraph", obj{"text": inlineLines(texts)}))
		i = j
	}
	return blocks, nil
}

func convert(markdown string) (string, error) {
	var lines []string
	s := bufio.NewScanner(strings.NewReader(strings.ReplaceAll(markdown, "\r\n", "\n")))
	s.Buffer(make([]byte, 0, 64*1024), 2000000)
	for s.Scan() {
		lines = append(lines, s.Text())
	}
	c := converter{lines: lines}
	blocks, err := c.run()
	if err != nil {
		return "", err
	}
	out, err := json.Marshal(obj{"time": int64(1700000000250), "version": "2.31.6", "blocks": blocks})
	return string(out), err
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
			v, _ := strconv.ParseUint(s[i+1:i+3], 16, 8)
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

func main() {
	data, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	for _, line := range strings.Split(string(data), "\n") {
		if line == "" || strings.HasPrefix(line, "#") {
			continue
		}
		fields := strings.SplitN(line, "\t", 2)
		doc, err := convert(unescape(fields[1]))
		if err != nil {
			doc = "error: " + err.Error()
		}
		fmt.Println(escape(doc))
	}
}
