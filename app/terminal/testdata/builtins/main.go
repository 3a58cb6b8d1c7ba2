// Prints Go's results for the cases of the built-in commands' oracle test: JSON flattened into
// dotted variables (encoding/json decoding with UseNumber, json.Marshal of the decoded values)
// and strings.TrimSpace.
//
// Input (the file named by the first argument): records "KIND LENGTH\n<bytes>\n" with KIND
// flatten or trim. Output: one record "LENGTH\n<bytes>\n" per input record: for flatten the
// sorted "name=value\n" lines or "error: MESSAGE", for trim the trimmed text.
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"os"
	"regexp"
	"sort"
	"strconv"
	"strings"
)

var identifier = regexp.MustCompile(`^[a-zA-Z_][a-zA-Z0-9_]*$`)

func flatten(prefix string, v any, out map[string]string) error {
	switch x := v.(type) {
	case map[string]any:
		keys := make([]string, 0, len(x))
		for k := range x {
			keys = append(keys, k)
		}
		sort.Strings(keys)
		for _, k := range keys {
			if !identifier.MatchString(k) {
				return fmt.Errorf("key %q in %s is not an identifier", k, prefix)
			}
			if err := flatten(prefix+"."+k, x[k], out); err != nil {
				return err
			}
		}
		b, err := json.Marshal(x)
		if err != nil {
			return err
		}
		out[prefix] = string(b)
	case []any:
		for i, e := range x {
			if err := flatten(prefix+"."+strconv.Itoa(i), e, out); err != nil {
				return err
			}
		}
		b, err := json.Marshal(x)
		if err != nil {
			return err
		}
		out[prefix] = string(b)
	case string:
		out[prefix] = x
	case json.Number:
		out[prefix] = x.String()
	case bool:
		out[prefix] = strconv.FormatBool(x)
	case nil:
		out[prefix] = ""
	}
	return nil
}

// The reader's own wording is not compared: every decoding failure prints alike.
func flattenJSON(prefix string, data []byte) string {
	dec := json.NewDecoder(bytes.NewReader(data))
	dec.UseNumber()
	var v any
	if err := dec.Decode(&v); err != nil {
		return "error: invalid JSON: *"
	}
	if _, err := dec.Token(); !errors.Is(err, io.EOF) {
		return "error: invalid JSON: trailing data"
	}
	out := map[string]string{}
	if err := flatten(prefix, v, out); err != nil {
		return "error: " + err.Error()
	}
	names := make([]string, 0, len(out))
	for name := range out {
		names = append(names, name)
	}
	sort.Strings(names)
	var b strings.Builder
	for _, name := range names {
		b.WriteString(name + "=" + out[name] + "\n")
	}
	return b.String()
}

func main() {
	f, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	in := bufio.NewReader(f)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for {
		var kind string
		var length int
		if _, err := fmt.Fscanf(in, "%s %d\n", &kind, &length); err != nil {
			if errors.Is(err, io.EOF) {
				return
			}
			fmt.Fprintln(os.Stderr, "bad record header:", err)
			os.Exit(1)
		}
		data := make([]byte, length+1)
		if _, err := io.ReadFull(in, data); err != nil {
			fmt.Fprintln(os.Stderr, "short record:", err)
			os.Exit(1)
		}
		data = data[:length]
		var result string
		switch kind {
		case "flatten":
			result = flattenJSON("p", data)
		case "trim":
			result = strings.TrimSpace(string(data))
		default:
			fmt.Fprintln(os.Stderr, "unknown kind", kind)
			os.Exit(1)
		}
		fmt.Fprintf(out, "%d\n%s\n", len(result), result)
	}
}
