#!/usr/bin/env bash
# Builds and installs the package with another compiler or other flags, into a
# library of its own: tools/install-flavour.sh FLAVOUR LIBRARY [SOURCE_DIR]
#   default        R's own flags (as `make install`)
#   clang          clang++ with R's flags
#   native         g++ -O3 -march=native
#   clang-native   clang++ -O3 -march=native
#   sanitize       g++ -fsanitize=address,undefined -fno-omit-frame-pointer
#   tsan           g++ -fsanitize=thread (ThreadSanitizer)
# The sources are copied first, so the build leaves no objects in src/.
set -euo pipefail
flavour=$1
library=$2
source_dir=${3:-.}

work=$(mktemp -d /tmp/kestrun-flavour.XXXXXX)
trap 'rm -rf "$work"' EXIT
makevars=$work/Makevars

cxx=g++
flags="-g -O2"
install_options=()
case $flavour in
  default) ;;
  clang) cxx=clang++ ;;
  native) flags="-g -O3 -march=native" ;;
  clang-native) cxx=clang++; flags="-g -O3 -march=native" ;;
  sanitize)
    cxx="g++ -fsanitize=address,undefined -fno-omit-frame-pointer"
    flags="-g -O1"
    # The ASan runtime must be preloaded before such a library can be loaded.
    install_options=(--no-test-load) ;;
  tsan)
    cxx="g++ -fsanitize=thread"
    flags="-g -O1"
    # Like ASan, the TSan runtime must be preloaded.
    install_options=(--no-test-load) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

if [ "$flavour" != default ]; then
  # Whichever C++ standard the package asks for, the same compiler and flags.
  {
    echo "CXX = $cxx -std=gnu++14"
    echo "CXXFLAGS = $flags"
    for std in 11 14 17 20; do
      echo "CXX$std = $cxx"
      echo "CXX${std}FLAGS = $flags"
    done
  } > "$makevars"
else
  : > "$makevars"
fi

mkdir -p "$work/kestrun" "$library"
(cd "$source_dir" && cp -r DESCRIPTION NAMESPACE R src "$work/kestrun/")
[ -d "$source_dir/inst" ] && cp -r "$source_dir/inst" "$work/kestrun/"
rm -f "$work"/kestrun/src/*.o "$work"/kestrun/src/*.so "$work"/kestrun/src/kernels/*.o
echo "Installing the $flavour build into $library"
R_MAKEVARS_USER=$makevars R CMD INSTALL --no-multiarch --library="$library" \
  "${install_options[@]}" "$work/kestrun" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
# The first compile line shows the flags in use; -m1 rather than a pipe to
# head, which can end grep with SIGPIPE and fail the script under pipefail.
grep -m1 -E '^(g|clang)\+\+' "$work/install.log" || true
