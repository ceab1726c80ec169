#!/bin/sh
# This machine's bsdtar (the libarchive program Windows carries as tar.exe), run for the
# stand-in tar.exe: Windows paths (Z:\..., and @Z:\... for an archive read in) are turned into
# this system's. Wine gives a program of this system neither a Windows program's pipes nor a
# handle to wait on, so the streams and the exit status go through files named after $1:
# $1.in (read), $1.out, $1.err and, last, $1.status.
base=$1
shift
for a do
  shift
  case "$a" in
    [Zz]:\\*) a=$(printf '%s' "${a#??}" | tr '\\' '/') ;;
    @[Zz]:\\*) a=@$(printf '%s' "${a#???}" | tr '\\' '/') ;;
  esac
  set -- "$@" "$a"
done
bsdtar "$@" < "$base.in" > "$base.out" 2> "$base.err"
echo $? > "$base.part"
mv "$base.part" "$base.status"
