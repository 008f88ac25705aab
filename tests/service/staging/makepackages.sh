#!/bin/sh
# Makes the package fixtures of the verification tests in DIR: two OpenPGP
# keys made with gpg without a passphrase (the maker's "signer" and an
# "other" one), each as NAME.pub with its key ring name in NAME.package, and
# packages made with rpmbuild: signed.rpm and other-signed.rpm signed with
# rpmsign, and unsigned.rpm, whose description names the signer's key ID as
# a signature line would. The gpg agent started here is ended here.
#   makepackages.sh DIR
set -eu
out=$1
work=$(mktemp -d)
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill gpg-agent > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$out"

for name in signer other; do
    cat > "$work/$name.params" << PARAMS
%no-protection
Key-Type: RSA
Key-Length: 2048
Name-Real: ORV test $name
Name-Email: $name@orv.test
Expire-Date: 0
%commit
PARAMS
    gpg --batch --quiet --gen-key "$work/$name.params" 2> /dev/null
    gpg --batch --armor --export "ORV test $name" > "$out/$name.pub" 2> /dev/null
    rpm --dbpath "$work/rpmdb-$name" --import "$out/$name.pub"
    rpm --dbpath "$work/rpmdb-$name" -q gpg-pubkey > "$out/$name.package"
done
signer_id=$(gpg --batch --with-colons --list-keys "ORV test signer" 2> /dev/null | awk -F: '$1 == "pub" { print $5; exit }')

mkdir -p "$work/rpmbuild/SPECS"
cat > "$work/rpmbuild/SPECS/fixture.spec" << SPEC
Name: orvfixture
Version: 1.0
Release: 1
Summary: A package of the verification tests
License: none
BuildArch: noarch
%define __os_install_post %{nil}
%description
A test package.
signature Key ID $signer_id
%install
mkdir -p %{buildroot}/opt/orvfixture
head -c 65536 /dev/urandom > %{buildroot}/opt/orvfixture/payload
%files
/opt/orvfixture/payload
SPEC
rpmbuild --quiet --define "_topdir $work/rpmbuild" --define "_binary_payload w.ufdio" \
    -bb "$work/rpmbuild/SPECS/fixture.spec" > /dev/null 2>&1
cp "$work"/rpmbuild/RPMS/noarch/orvfixture-1.0-1.noarch.rpm "$out/unsigned.rpm"
for name in signer other; do
    target=signed.rpm
    [ "$name" = other ] && target=other-signed.rpm
    cp "$out/unsigned.rpm" "$work/$target"
    rpmsign --define "_gpg_name ORV test $name" --define "__gpg /usr/bin/gpg" --addsign "$work/$target" \
        > /dev/null 2>&1 < /dev/null
    mv "$work/$target" "$out/$target"
done
touch "$out/stamp"
