// The reference of bench/egress_proxy.sh: a forward proxy on Go's net/http (absolute http://
// requests through one keep-alive Transport, CONNECT tunnels through Hijack) that refuses
// every address net/netip does not call public, loopback excepted as in the benchmark.
// Run with -addr to serve (prints "listening PORT"), or with -public FILE to time the
// address decision over the addresses of FILE, one a line (prints "public_ns N").
package main

import (
	"bufio"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/netip"
	"os"
	"strings"
	"time"
)

var refused = func() (out []netip.Prefix) {
	for _, p := range strings.Fields("0.0.0.0/8 100.64.0.0/10 192.0.0.0/24 192.0.2.0/24 198.18.0.0/15 198.51.100.0/24 203.0.113.0/24 240.0.0.0/4 64:ff9b::/96 64:ff9b:1::/48 2002::/16 2001:db8::/32 2001::/32") {
		out = append(out, netip.MustParsePrefix(p))
	}
	return
}()

func public(a netip.Addr) bool {
	a = a.Unmap()
	if a.IsUnspecified() || a.IsLoopback() || a.IsPrivate() || a.IsLinkLocalUnicast() || a.IsMulticast() || a == netip.AddrFrom4([4]byte{255, 255, 255, 255}) || !a.IsGlobalUnicast() {
		return false
	}
	for _, p := range refused {
		if p.Contains(a) {
			return false
		}
	}
	return true
}

func dial(network, address string) (net.Conn, error) {
	host, _, err := net.SplitHostPort(address)
	a, perr := netip.ParseAddr(host)
	if err != nil || perr != nil || !(a.IsLoopback() || public(a)) {
		return nil, fmt.Errorf("refused %s", address)
	}
	return net.DialTimeout(network, address, 30*time.Second)
}

func main() {
	addr := flag.String("addr", "127.0.0.1:0", "listen address")
	file := flag.String("public", "", "time the address decision over this file")
	flag.Parse()
	if *file != "" {
		data, _ := os.ReadFile(*file)
		var addrs []netip.Addr
		for _, line := range strings.Fields(string(data)) {
			addrs = append(addrs, netip.MustParseAddr(line))
		}
		allowed, rounds, start := 0, 0, time.Now()
		for ; time.Since(start) < time.Second; rounds++ {
			for _, a := range addrs {
				if public(a) {
					allowed++
				}
			}
		}
		fmt.Printf("public_ns %.2f allowed %d\n", float64(time.Since(start).Nanoseconds())/float64(rounds*len(addrs)), allowed/rounds)
		return
	}
	transport := &http.Transport{Dial: dial, MaxIdleConnsPerHost: 256}
	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if r.Method == http.MethodConnect {
			upstream, err := dial("tcp", r.Host)
			if err != nil {
				http.Error(w, err.Error(), http.StatusForbidden)
				return
			}
			client, rw, _ := w.(http.Hijacker).Hijack()
			io.WriteString(client, "HTTP/1.1 200 Connection established\r\n\r\n")
			go func() { io.Copy(upstream, rw); upstream.(*net.TCPConn).CloseWrite() }()
			io.Copy(client, upstream)
			client.Close()
			upstream.Close()
			return
		}
		r.RequestURI = ""
		response, err := transport.RoundTrip(r)
		if err != nil {
			http.Error(w, err.Error(), http.StatusBadGateway)
			return
		}
		defer response.Body.Close()
		for name, values := range response.Header {
			w.Header()[name] = values
		}
		w.WriteHeader(response.StatusCode)
		io.Copy(w, response.Body)
	})
	listener, err := net.Listen("tcp", *addr)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Printf("listening %d\n", listener.Addr().(*net.TCPAddr).Port)
	bufio.NewWriter(os.Stdout).Flush()
	http.Serve(listener, handler)
}
