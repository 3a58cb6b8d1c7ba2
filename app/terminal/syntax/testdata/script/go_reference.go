// Prints the Go standard library's answers for the inputs of the script parser's comparison
// test. Each input line is a kind and a hex-encoded text; each output line repeats both and
// adds the hex-encoded answer:
//
//	runes  the text with every invalid UTF-8 byte replaced by U+FFFD
//	trim   strings.TrimSpace of the text, then as runes
//	quote  strconv.Quote (the %q form) of the text as runes
//	lower  strings.ToLower of the text as runes
package main

import (
	"bufio"
	"encoding/hex"
	"fmt"
	"os"
	"strconv"
	"strings"
)

func runes(s string) string { return string([]rune(s)) }

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: go_reference INPUTS")
		os.Exit(2)
	}
	file, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer file.Close()
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	scanner := bufio.NewScanner(file)
	for scanner.Scan() {
		kind, encoded, found := strings.Cut(scanner.Text(), " ")
		if !found {
			fmt.Fprintln(os.Stderr, "malformed input line:", scanner.Text())
			os.Exit(1)
		}
		raw, err := hex.DecodeString(encoded)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		text := string(raw)
		var answer string
		switch kind {
		case "runes":
			answer = runes(text)
		case "trim":
			answer = runes(strings.TrimSpace(text))
		case "quote":
			answer = strconv.Quote(runes(text))
		case "lower":
			answer = strings.ToLower(runes(text))
		default:
			fmt.Fprintln(os.Stderr, "unknown kind:", kind)
			os.Exit(1)
		}
		fmt.Fprintf(out, "%s %s %s\n", kind, encoded, hex.EncodeToString([]byte(answer)))
	}
	if err := scanner.Err(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
