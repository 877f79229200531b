# Sourced: the Debian mirrors this machine's apt already uses (deb822 stanzas
# or one-line entries), so that nothing here names a host of its own.
#
#   debian_mirror            the first plain archive
#   debian_security_mirror   the first security archive (may print nothing)

_debian_mirror_uris() {
  {
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' /etc/apt/sources.list.d/*.sources 2>/dev/null
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | grep -i debian | awk '!seen[$0]++'
}
debian_mirror() { _debian_mirror_uris | grep -v -- '-security' | head -n1 || true; }
debian_security_mirror() { _debian_mirror_uris | grep -- '-security' | head -n1 || true; }
