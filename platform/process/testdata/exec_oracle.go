// Prints Go's own answers for a table of inputs read as JSON from standard input, one line
// per input, so the C++ tests can compare vorn's process layer with os/exec byte for byte.
package main

import (
	"bufio"
	"encoding/json"
	"errors"
	"fmt"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
)

type lookup struct {
	Path string `json:"path"`
	File string `json:"file"`
}

type table struct {
	Quote    []string `json:"quote"`
	Clean    []string `json:"clean"`
	LookPath []lookup `json:"lookpath"`
	Run      []string `json:"run"`
}

func main() {
	var t table
	if err := json.NewDecoder(os.Stdin).Decode(&t); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for _, s := range t.Quote {
		fmt.Fprintf(out, "quote %s\n", strconv.Quote(s))
	}
	for _, s := range t.Clean {
		fmt.Fprintf(out, "clean %s\n", filepath.Clean(s))
	}
	original := os.Getenv("PATH")
	for _, l := range t.LookPath {
		os.Setenv("PATH", l.Path)
		path, err := exec.LookPath(l.File)
		if err != nil {
			fmt.Fprintf(out, "lookpath err %s\n", err)
		} else {
			fmt.Fprintf(out, "lookpath ok %s\n", path)
		}
	}
	os.Setenv("PATH", original)
	for _, script := range t.Run {
		err := exec.Command("/bin/sh", "-c", script).Run()
		var exitErr *exec.ExitError
		switch {
		case err == nil:
			fmt.Fprintf(out, "run ok\n")
		case errors.As(err, &exitErr):
			fmt.Fprintf(out, "run err %s code=%d\n", err, exitErr.ExitCode())
		default:
			fmt.Fprintf(out, "run err %s\n", err)
		}
	}
}
