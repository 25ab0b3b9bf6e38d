#!/usr/bin/env bash
# Makes a throw-away self-signed code-signing certificate for the signing tests, valid for two days:
# DIR/cert.pem, DIR/cert.der and its private key DIR/key.pem; the same key protected by the password
# in DIR/password is DIR/protected-key.pem. Key material is made here, at test time, and never kept
# in the repository.
#   make_test_certificate.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Plugin throw-away test signer" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
openssl x509 -in "$dir/cert.pem" -outform der -out "$dir/cert.der"
openssl rand -hex 12 > "$dir/password"
openssl pkey -in "$dir/key.pem" -aes-256-cbc -passout "file:$dir/password" -out "$dir/protected-key.pem"
