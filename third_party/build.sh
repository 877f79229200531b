#!/usr/bin/env bash
# Compiles one of the libraries that go into the window module as a static,
# position-independent archive, from Debian's source package of a pinned
# upstream version (with Debian's patches, security fixes among them), and
# prints the folder it was installed into.
#
#   third_party/build.sh isal|curl|libzip|libarchive
#
# Environment: CC (the C compiler), VALDRENHOF_DEPS_CFLAGS (flags for every
# C file, hardening included), VALDRENHOF_DEPS_CACHE (where builds are kept;
# default ${XDG_CACHE_HOME:-$HOME/.cache}/valdrenhof-deps).
#
# A build is kept under <name>-<Debian version>-<hash of this script, the
# compiler and the flags>, so a second configure, another build folder or a
# fresh clone on the same machine reuses it. It is made in a temporary folder
# and renamed into place only when complete, under a lock, so an interrupted
# or concurrent build never leaves a half-built one behind.
set -euo pipefail

name=${1:?usage: build.sh isal|curl|libzip|libarchive}
cc=${CC:-cc}
cflags=${VALDRENHOF_DEPS_CFLAGS:-}
cache=${VALDRENHOF_DEPS_CACHE:-${XDG_CACHE_HOME:-${HOME:?}/.cache}/valdrenhof-deps}
jobs=2

# Pinned upstream versions; Debian's newest revision of each is taken, so
# that its security patches come along.
case "$name" in
  isal) package=libisal upstream=2.30.0 ;;
  curl) package=curl upstream=7.88.1 ;;
  libzip) package=libzip upstream=1.7.3 ;;
  libarchive) package=libarchive upstream=3.6.2 ;;
  *) echo "build.sh: unknown library $name" >&2; exit 2 ;;
esac

say() { echo "third_party: $*" >&2; }

# The newest revision of the pinned upstream version that apt knows of.
debian_version() {
  apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
    while read -r v; do
      local u=${v#*:}
      u=${u%-*}
      [ "$u" = "$upstream" ] && echo "$v"
    done |
    { best=; while read -r v; do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
      done; echo "$best"; }
}

# Comments do not count: rewording one rebuilds nothing.
flags_hash=$( { grep -Ev '^[[:space:]]*(#|$)' "$0"; "$cc" --version; echo "$cflags"; } | sha256sum | cut -c1-12)
mkdir -p "$cache"
exec 9>"$cache/$name.lock"
flock 9
# Holding the lock, any work folder of this library is one a killed build left.
rm -rf "$cache/.work-$name".*

version=$(debian_version)
if [ -z "$version" ]; then
  # No deb-src entries or no index: a build already made still serves.
  found=$(ls -d "$cache/$name-$upstream"-*-"$flags_hash" 2>/dev/null | sort | tail -n1 || true)
  if [ -n "$found" ]; then echo "$found"; exit 0; fi
  echo "build.sh: apt knows no source package $package $upstream; run scripts/setup.sh" \
       "(it adds deb-src entries and updates the index)" >&2
  exit 1
fi
version_tag=${version//[:~]/_}
prefix="$cache/$name-$version_tag-$flags_hash"
if [ -d "$prefix" ]; then echo "$prefix"; exit 0; fi

work=$(mktemp -d "$cache/.work-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$work/build.log"
fail() {
  echo "build.sh: building $name $version failed; the last lines of its log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
say "building $name $version once (kept in $cache)"
started=$(date +%s)

(
  cd "$work"
  apt-get source --download-only "$package=$version"
  # The checksums in the .dsc were checked by apt against Debian's signed
  # index; its own signature needs Debian's keyring, which is not required.
  dpkg-source --no-check --skip-patches -x ./*.dsc src
) >"$log" 2>&1 || fail

# Debian's patches in their order, without those that turn the source into
# one of Debian's other flavours.
skip_patches=()
[ "$name" = curl ] && skip_patches=(90_gnutls.patch 99_nss.patch)
if [ -f "$work/src/debian/patches/series" ]; then
  while read -r patch _; do
    case "$patch" in ''|'#'*) continue ;; esac
    for s in "${skip_patches[@]}"; do [ "$patch" = "$s" ] && continue 2; done
    patch -d "$work/src" -p1 --batch --silent -i "debian/patches/$patch" >>"$log" 2>&1 || fail
  done <"$work/src/debian/patches/series"
fi

out="$work/prefix"
cmake_build() {
  cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_INSTALL_LIBDIR=lib "$@" &&
    cmake --build "$work/build" -j"$jobs" &&
    cmake --install "$work/build"
}

case "$name" in
  isal)
    # Only the inflate side (igzip, which brings crc along). The assembly is
    # position-independent as written; the C parts get -fPIC here.
    (
      cd "$work/src" &&
        make -f Makefile.unx -j"$jobs" lib units=igzip CC="$cc" CFLAGS_="-Wall -fPIC $cflags" &&
        mkdir -p "$out/lib" "$out/include/isa-l" &&
        cp bin/isa-l.a "$out/lib/libisal.a" &&
        cp include/*.h "$out/include/isa-l/"
    ) >>"$log" 2>&1 || fail
    ;;
  curl)
    # HTTP and HTTPS over the system's OpenSSL 3 and zlib, and nothing else.
    # No CA file or folder of this machine is built in: trust comes from the
    # player's own OpenSSL defaults, set by the program.
    cmake_build -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
      -DPICKY_COMPILER=OFF \
      -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON -DHTTP_ONLY=ON -DENABLE_WEBSOCKETS=OFF \
      -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
      -DENABLE_THREADED_RESOLVER=ON -DENABLE_ARES=OFF -DENABLE_UNIX_SOCKETS=OFF \
      -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
      -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
      -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_COOKIES=ON \
      -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_DOH=ON \
      -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON >>"$log" 2>&1 || fail
    ;;
  libzip)
    # Stored and deflated entries only (zlib); no encryption back-end.
    # arc4random (glibc 2.36) would raise the oldest glibc the module runs
    # on for randomness that only writing archives uses; libzip then reads
    # /dev/urandom instead.
    cmake_build -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
      -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
      -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
      -DHAVE_ARC4RANDOM=OFF >>"$log" 2>&1 || fail
    ;;
  libarchive)
    # The tar reader (and, for the tests' fixtures, its writer): no
    # compression, crypto, XML, ACL or extended-attribute back-end, so it
    # needs nothing beyond the C library. arc4random_buf (glibc 2.36), used
    # only to name temporary files when writing to disk, would raise the
    # oldest glibc the module runs on; libarchive then brings its own, on
    # /dev/urandom, renamed so as not to clash with newer glibc's declaration.
    sed -i 's/\barc4random_buf\b/archive_own_arc4random_buf/g' "$work/src/libarchive/archive_random.c"
    cmake_build -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
      -DENABLE_UNZIP=OFF -DENABLE_INSTALL=ON -DENABLE_WERROR=OFF -DENABLE_COVERAGE=OFF \
      -DENABLE_ZLIB=OFF -DENABLE_BZip2=OFF -DENABLE_LZMA=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
      -DENABLE_ZSTD=OFF -DENABLE_LIBB2=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF \
      -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
      -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_LibGCC=OFF -DENABLE_ACL=OFF \
      -DENABLE_XATTR=OFF -DENABLE_ICONV=ON -DHAVE_ARC4RANDOM_BUF=OFF >>"$log" 2>&1 || fail
    ;;
esac

cp "$log" "$out/build.log"
mv -T "$out" "$prefix"
say "built $name $version in $(( $(date +%s) - started )) s"
echo "$prefix"
