// Prints, for each base/target case of the table named by the first argument, whether Go's
// filepath.Rel puts the target at or below the base: "true" or "false", one line per case.
// Blank lines and lines starting with '#' are skipped.
package main

import (
	"bufio"
	"fmt"
	"os"
	"path/filepath"
	"strings"
)

func within(base, target string) bool {
	rel, err := filepath.Rel(base, target)
	if err != nil {
		return false
	}
	return rel != ".." && !strings.HasPrefix(rel, "../")
}

func main() {
	file, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	defer file.Close()
	scanner := bufio.NewScanner(file)
	for scanner.Scan() {
		line := scanner.Text()
		if line == "" || line[0] == '#' {
			continue
		}
		fields := strings.SplitN(line, "\t", 2)
		if len(fields) != 2 {
			fmt.Fprintln(os.Stderr, "bad case line:", line)
			os.Exit(2)
		}
		fmt.Println(within(fields[0], fields[1]))
	}
}
