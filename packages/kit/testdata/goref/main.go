// Reference answers from Go's standard library for kit's differential test. Each input line is
// "OP HEX" (the argument in hex); each output line is the answer in hex.
package main

import (
	"bufio"
	"bytes"
	"encoding/hex"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"math"
	"os"
	"strconv"
	"strings"
	"time"
)

type Inner struct {
	ID string `json:"id"`
	N  int64  `json:"n,omitempty"`
}

type Outer struct {
	Name     string          `json:"name"`
	Cwd      string          `json:"cwd,omitempty"`
	Archived bool            `json:"archived,omitempty"`
	Count    int32           `json:"count,omitempty"`
	Ratio    float64         `json:"ratio,omitempty"`
	Escalate *bool           `json:"escalate,omitempty"`
	Tags     []string        `json:"tags,omitempty"`
	Weights  map[string]int  `json:"weights,omitempty"`
	Inner    Inner           `json:"inner,omitempty"`
	Extra    *Inner          `json:"extra,omitempty"`
	List     []Inner         `json:"list,omitempty"`
	Params   json.RawMessage `json:"params,omitempty"`
	Case     string          `json:"case,omitempty"`
}

func record(doc []byte, strict bool) string {
	var v Outer
	d := json.NewDecoder(bytes.NewReader(doc))
	if strict {
		d.DisallowUnknownFields()
	}
	if err := d.Decode(&v); err != nil {
		return "err"
	}
	b, err := json.Marshal(v)
	if err != nil {
		return "err"
	}
	return string(b)
}

func flags(args []string) string {
	var out strings.Builder
	fs := flag.NewFlagSet("crew add", flag.ContinueOnError)
	fs.SetOutput(&out)
	cwd := fs.String("cwd", "", "working `folder` of the crew")
	force := fs.Bool("force", false, "replace an existing crew")
	limit := fs.Int("limit", 20, "how many to list")
	wait := fs.Duration("wait", 30*time.Second, "time to wait")
	var seen []string
	fs.Func("mcp", "an MCP server as JSON (repeatable)", func(v string) error {
		if v == "" {
			return errors.New("empty server")
		}
		seen = append(seen, v)
		return nil
	})
	err := fs.Parse(args)
	errText := "<nil>"
	if err != nil {
		errText = err.Error()
	}
	return fmt.Sprintf("%s|err=%s|args=%s|cwd=%s|force=%v|limit=%d|wait=%d|mcp=%s",
		out.String(), errText, strings.Join(fs.Args(), "\x00"), *cwd, *force, *limit, int64(*wait), strings.Join(seen, "\x00"))
}

func answer(op string, arg []byte) string {
	switch op {
	case "quote":
		return strconv.Quote(string(arg))
	case "dur":
		n, _ := strconv.ParseInt(string(arg), 10, 64)
		return time.Duration(n).String()
	case "pdur":
		d, err := time.ParseDuration(string(arg))
		if err != nil {
			return "err:" + err.Error()
		}
		return strconv.FormatInt(int64(d), 10)
	case "float":
		bits, _ := strconv.ParseUint(string(arg), 16, 64)
		b, err := json.Marshal(math.Float64frombits(bits))
		if err != nil {
			return "err"
		}
		return string(b)
	case "jstr":
		b, _ := json.Marshal(string(arg))
		return string(b)
	case "jerr":
		var v any
		if err := json.Unmarshal(arg, &v); err != nil {
			return err.Error()
		}
		return "ok"
	case "jindent":
		var buf bytes.Buffer
		if err := json.Indent(&buf, arg, "", "  "); err != nil {
			return "err"
		}
		return buf.String()
	case "time":
		n, _ := strconv.ParseInt(string(arg), 10, 64)
		return time.Unix(0, n).UTC().Format(time.RFC3339Nano)
	case "rec":
		return record(arg, false)
	case "recstrict":
		return record(arg, true)
	case "ptime":
		t, err := time.Parse(time.RFC3339, string(arg))
		if err != nil {
			return "err"
		}
		// Go 1.20 and later refuse offsets past 24 hours or 60 minutes; older ones do not.
		if n := len(arg); n >= 6 && (arg[n-6] == '+' || arg[n-6] == '-') && arg[n-3] == ':' {
			hr, _ := strconv.Atoi(string(arg[n-5 : n-3]))
			mm, _ := strconv.Atoi(string(arg[n-2:]))
			if hr > 24 || mm > 60 {
				return "err"
			}
		}
		return strconv.FormatInt(t.UnixNano(), 10)
	case "flags":
		// Each argument is "." and its hex, joined by ",".
		args := []string{}
		if len(arg) > 0 {
			for _, a := range strings.Split(string(arg), ",") {
				b, _ := hex.DecodeString(a[1:])
				args = append(args, string(b))
			}
		}
		return flags(args)
	}
	return "unknown op " + op
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<24)
	w := bufio.NewWriter(os.Stdout)
	defer w.Flush()
	for in.Scan() {
		op, h, _ := strings.Cut(in.Text(), " ")
		arg, err := hex.DecodeString(h)
		if err != nil {
			fmt.Fprintln(w, "bad input")
			continue
		}
		fmt.Fprintln(w, hex.EncodeToString([]byte(answer(op, arg))))
	}
}
