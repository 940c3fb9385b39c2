# Sourced by the scripts that build Windows libraries from Debian's source
# packages (scripts/windows-deps.sh, scripts/windows-qt.sh). The caller defines
# log().

# The exact source version apt-get source would fetch, read without downloading.
source_version() {
  local line
  line=$(apt-get source --print-uris -qq "$1" 2>/dev/null | grep -m1 "\.dsc'" || true)
  if [[ -z $line ]]; then
    log "no source package $1: is the deb-src entry in place and apt-get update done (scripts/deps.sh)?"
    exit 1
  fi
  # 'URI' name_version.dsc size hash
  line=$(awk '{print $2}' <<<"$line")
  line=${line%.dsc}
  echo "${line#*_}"
}

installed_version() { dpkg-query -W -f='${Version}' "$1"; }
