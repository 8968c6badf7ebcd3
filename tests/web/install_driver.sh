#!/bin/sh
# Installs the browser tests' driver (package.json beside this script) into a folder of the
# build, once: npm install PACKAGE_JSON FOLDER.
set -eu
package=$1
folder=$2
if [ -f "$folder/node_modules/puppeteer-core/package.json" ] && cmp -s "$package" "$folder/package.json"; then
    echo "the driver is installed in $folder"
    exit 0
fi
mkdir -p "$folder"
cp "$package" "$folder/package.json"
npm install --prefix "$folder" --no-audit --no-fund --no-save --loglevel=error
