// The tar and gzip oracle of platform/archive's tests: Go's archive/tar and compress/gzip.
//
//	main write SPEC DIR   writes DIR/N.tar for line N (from 0) of SPEC, one header a line
//	main read FILE        prints each entry of the tar archive FILE, then END or ERR <error>
//	main gzip IN OUT      compresses IN into OUT
//	main gunzip IN OUT    decompresses IN into OUT (every member, trailers checked)
//
// SPEC lines are tab-separated fields with the escapes \\ \t \n \r \xNN: type flag (decimal),
// name, link name, size, mode, uid, gid, user name, group name, modification time (Unix
// seconds; 0 is no time at all for a global header), device major, device minor. An entry of at most 1 MiB gets `size` bytes of data
// (byte i is i mod 251) and the archive is closed; a larger one is left after its header.
package main

import (
	"archive/tar"
	"bytes"
	"compress/gzip"
	"fmt"
	"io"
	"os"
	"path/filepath"
	"sort"
	"strconv"
	"strings"
	"time"
)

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

func num(s string) int64 {
	v, err := strconv.ParseInt(s, 10, 64)
	if err != nil {
		panic(err)
	}
	return v
}

func pattern(n int64) []byte {
	out := make([]byte, n)
	for i := range out {
		out[i] = byte(i % 251)
	}
	return out
}

func write(spec, dir string) {
	text, err := os.ReadFile(spec)
	if err != nil {
		panic(err)
	}
	for i, line := range strings.Split(strings.TrimRight(string(text), "\n"), "\n") {
		f := strings.Split(line, "\t")
		for j := range f {
			f[j] = unescape(f[j])
		}
		h := &tar.Header{
			Typeflag: byte(num(f[0])), Name: f[1], Linkname: f[2], Size: num(f[3]),
			Mode: num(f[4]), Uid: int(num(f[5])), Gid: int(num(f[6])), Uname: f[7], Gname: f[8],
			ModTime: time.Unix(num(f[9]), 0), Devmajor: num(f[10]), Devminor: num(f[11]),
		}
		if h.Typeflag == tar.TypeXGlobalHeader && h.ModTime.Unix() == 0 {
			h.ModTime = time.Time{} // a global header carries no time
		}
		var out bytes.Buffer
		tw := tar.NewWriter(&out)
		if err := tw.WriteHeader(h); err != nil {
			out.Reset()
			out.WriteString("ERR " + err.Error())
		} else if h.Size <= 1<<20 {
			if h.Typeflag != tar.TypeSymlink && h.Typeflag != tar.TypeLink && h.Typeflag != tar.TypeDir &&
				h.Typeflag != tar.TypeChar && h.Typeflag != tar.TypeBlock && h.Typeflag != tar.TypeFifo {
				if _, err := tw.Write(pattern(h.Size)); err != nil {
					panic(err)
				}
			}
			if err := tw.Close(); err != nil {
				panic(err)
			}
		}
		if err := os.WriteFile(filepath.Join(dir, strconv.Itoa(i)+".tar"), out.Bytes(), 0o644); err != nil {
			panic(err)
		}
	}
}

func read(file string) {
	data, err := os.ReadFile(file)
	if err != nil {
		panic(err)
	}
	tr := tar.NewReader(bytes.NewReader(data))
	for {
		h, err := tr.Next()
		if err == io.EOF {
			fmt.Println("END")
			return
		}
		if err != nil {
			fmt.Println("ERR " + err.Error())
			return
		}
		var keys []string
		for k, v := range h.PAXRecords {
			keys = append(keys, k+"="+v)
		}
		sort.Strings(keys)
		content, err := io.ReadAll(tr)
		if err != nil {
			fmt.Println("ERR " + err.Error())
			return
		}
		mtime := h.ModTime.Unix()
		if h.ModTime.IsZero() {
			mtime = 0 // a global header's
		}
		fields := []string{strconv.Itoa(int(h.Typeflag)), h.Name, h.Linkname, strconv.FormatInt(h.Size, 10),
			strconv.FormatInt(h.Mode, 10), strconv.Itoa(h.Uid), strconv.Itoa(h.Gid), h.Uname, h.Gname,
			strconv.FormatInt(mtime, 10), strconv.FormatInt(h.Devmajor, 10),
			strconv.FormatInt(h.Devminor, 10), strings.Join(keys, "\n"), string(content)}
		for i := range fields {
			fields[i] = escape(fields[i])
		}
		fmt.Println(strings.Join(fields, "\t"))
	}
}

func main() {
	switch os.Args[1] {
	case "write":
		write(os.Args[2], os.Args[3])
	case "read":
		read(os.Args[2])
	case "gzip", "gunzip":
		in, err := os.ReadFile(os.Args[2])
		if err != nil {
			panic(err)
		}
		var out bytes.Buffer
		if os.Args[1] == "gzip" {
			zw := gzip.NewWriter(&out)
			zw.Write(in)
			if err := zw.Close(); err != nil {
				panic(err)
			}
		} else {
			zr, err := gzip.NewReader(bytes.NewReader(in))
			if err != nil {
				panic(err)
			}
			if _, err := io.Copy(&out, zr); err != nil {
				panic(err)
			}
		}
		if err := os.WriteFile(os.Args[3], out.Bytes(), 0o644); err != nil {
			panic(err)
		}
	}
}
