#!/bin/sh
# Installs the Debian packages that building, testing and the demo need,
# when any is missing. Runs as root on a fresh machine; a no-op otherwise.
# g++ brings the sanitizer runtimes (libasan8, libubsan1, libtsan2) with it.
set -e
need="cmake gcc g++ binutils make pkg-config libmxml-dev libssl-dev libgtest-dev libgmock-dev
libbenchmark-dev python3 libxml2-utils curl openssl lighttpd lighttpd-mod-webdav
lighttpd-mod-openssl"
missing=""
for p in $need; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
