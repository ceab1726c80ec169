// The peer the daemon's health answer is measured against: Go's net/http answering the same
// JSON on loopback TCP and on a unix socket.
package main

import (
	"flag"
	"log"
	"net"
	"net/http"
	"os"
)

func main() {
	tcp := flag.String("tcp", "", "loopback address to listen on")
	sock := flag.String("unix", "", "unix socket to listen on")
	body := flag.String("body", "", "the JSON to answer with")
	flag.Parse()
	answer := []byte(*body)
	h := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if r.URL.Path != "/v1/health" {
			http.NotFound(w, r)
			return
		}
		w.Header().Set("Content-Type", "application/json")
		w.Header().Set("X-Content-Type-Options", "nosniff")
		w.Write(answer)
	})
	serve := func(l net.Listener) {
		log.Fatal((&http.Server{Handler: h}).Serve(l))
	}
	if *sock != "" {
		os.Remove(*sock)
		l, err := net.Listen("unix", *sock)
		if err != nil {
			log.Fatal(err)
		}
		go serve(l)
	}
	l, err := net.Listen("tcp", *tcp)
	if err != nil {
		log.Fatal(err)
	}
	serve(l)
}
