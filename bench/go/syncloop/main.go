// The reference of bench/encrypt.sh for extracting many small files: the least a careful
// extractor does for each file, with nothing else around it. For every file it creates a
// temporary name exclusively, writes the content, syncs and closes it, links it to its name
// and removes the temporary name; each directory is made once.
//
//	syncloop OUT DIRS FILES SIZE   writes OUT/dNNN/fNNNNN (FILES per directory, SIZE bytes each)
package main

import (
	"fmt"
	"os"
	"strconv"
	"syscall"
)

func must(err error) {
	if err != nil {
		fmt.Fprintln(os.Stderr, "syncloop:", err)
		os.Exit(1)
	}
}

func number(arg string) int {
	n, err := strconv.Atoi(arg)
	must(err)
	return n
}

func main() {
	if len(os.Args) != 5 {
		fmt.Fprintln(os.Stderr, "usage: syncloop OUT DIRS FILES SIZE")
		os.Exit(2)
	}
	out, dirs, files, size := os.Args[1], number(os.Args[2]), number(os.Args[3]), number(os.Args[4])
	content := make([]byte, size)
	for i := range content {
		content[i] = byte('a' + i%26)
	}
	for d := 0; d < dirs; d++ {
		dir := fmt.Sprintf("%s/d%03d", out, d)
		must(os.MkdirAll(dir, 0o700))
		for f := 0; f < files; f++ {
			temp := fmt.Sprintf("%s/.tmp-%05d", dir, f)
			fd, err := syscall.Open(temp, syscall.O_CREAT|syscall.O_EXCL|syscall.O_WRONLY|syscall.O_CLOEXEC, 0o644)
			must(err)
			_, err = syscall.Write(fd, content)
			must(err)
			must(syscall.Fsync(fd))
			must(syscall.Close(fd))
			must(syscall.Link(temp, fmt.Sprintf("%s/f%05d", dir, f)))
			must(syscall.Unlink(temp))
		}
	}
}
