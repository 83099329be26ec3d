# Sourced by the setup scripts: installing apt and npm packages only when missing.

# apt_install LABEL PACKAGE...: installs the packages, with one apt-get update first.
apt_install() {
  local label=$1
  shift
  (($#)) || return 0
  echo "$label: installing $*"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

# npm_ci LABEL DIR: the exact versions of DIR's lock file, again only when it changed.
npm_ci() {
  local label=$1 dir=$2
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
    [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "$label: npm ci in $dir"
    npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error
  fi
}
