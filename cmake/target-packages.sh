#!/bin/sh
# SPDX-License-Identifier: MIT
# Unpacks Debian's GoogleTest and expat for another architecture into a
# folder, for a cross build to find them there:
#
#   cmake/target-packages.sh arm64 FOLDER
#   cmake ... -DCMAKE_FIND_ROOT_PATH=FOLDER
#
# The packages are downloaded, not installed, so that nothing of the build
# machine's own changes. Needs root the first time for an architecture, to
# add it to dpkg's list and fetch its package lists (apt-get update).
set -eu
arch=$1
folder=$2
if ! { dpkg --print-architecture; dpkg --print-foreign-architectures; } | grep -qx "$arch"; then
  dpkg --add-architecture "$arch"
  apt-get update -qq
fi
downloads=$(mktemp -d)
trap 'rm -rf "$downloads"' EXIT
# apt downloads as its own user, which needs to write there.
chmod 777 "$downloads"
(cd "$downloads" && apt-get download -qq "libgtest-dev:$arch" "libexpat1-dev:$arch")
mkdir -p "$folder"
for package in "$downloads"/*.deb; do
  dpkg-deb -x "$package" "$folder"
done
