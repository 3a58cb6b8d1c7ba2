// Prints os.Expand's result for each input of the environment-expansion comparison test,
// with a fixed table of variables; names not in the table expand to the empty text.
//
// Input (the file named by the first argument): records "LENGTH\n<bytes>\n". Output: one
// record "LENGTH\n<bytes>\n" per input record with the expanded text.
package main

import (
	"bufio"
	"fmt"
	"io"
	"os"
	"strconv"
)

var variables = map[string]string{
	"A":   "x",
	"AB":  "long",
	"_A":  "under",
	"1":   "one",
	"*":   "star",
	"$":   "dollar",
	"-":   "dash",
	"a b": "spaced",
	"é":   "accent",
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: expand_env INPUTS")
		os.Exit(2)
	}
	file, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer file.Close()
	in := bufio.NewReader(file)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for {
		header, err := in.ReadString('\n')
		if err == io.EOF && header == "" {
			return
		}
		if err != nil {
			fmt.Fprintln(os.Stderr, "malformed input:", err)
			os.Exit(1)
		}
		n, err := strconv.Atoi(header[:len(header)-1])
		if err != nil {
			fmt.Fprintln(os.Stderr, "malformed length:", err)
			os.Exit(1)
		}
		body := make([]byte, n+1)
		if _, err := io.ReadFull(in, body); err != nil {
			fmt.Fprintln(os.Stderr, "short record:", err)
			os.Exit(1)
		}
		expanded := os.Expand(string(body[:n]), func(name string) string { return variables[name] })
		fmt.Fprintf(out, "%d\n%s\n", len(expanded), expanded)
	}
}
