#!/bin/sh
# The key pair of fuzz_compsig and a signature file it verifies, made by
# the fuzz build: KEYDIR/compsig.key.pem and compsig.pem (its public key),
# KEYDIR/compsig-covered.txt (the file the signature covers) and SEED, a
# signature file in the format verifyHasSignature reads: the text header
# with the Base64 signature, the marker "ZQIMAGE" and a zero byte, and the
# signed part. The key is never kept in the sources.
#   makecompsig.sh OPENSSL KEYDIR SEED
set -eu
openssl=$1
keys=$2
seed=$3
mkdir -p "$keys" "$(dirname "$seed")"
"$openssl" genrsa -out "$keys/compsig.key.pem" 2048 2> /dev/null
"$openssl" rsa -in "$keys/compsig.key.pem" -pubout -out "$keys/compsig.pem" 2> /dev/null
printf 'c0ffee  x64/dqm_bin_x64\nbadf00d  gatherlogs.sh\n' > "$keys/compsig-covered.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'ZQIMAGE\000image block of the fuzz seed' > "$work/signed-part"
cat "$work/signed-part" "$keys/compsig-covered.txt" > "$work/signed"
"$openssl" dgst -sha512 -sign "$keys/compsig.key.pem" -out "$work/signature" "$work/signed"
{
    printf 'Image Version: 1.0\nSignature: '
    "$openssl" base64 -in "$work/signature"
    printf 'Fingerprint Length: 64\n'
    cat "$work/signed-part"
} > "$seed"
