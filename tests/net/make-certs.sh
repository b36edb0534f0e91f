#!/bin/sh
# Makes the loopback TLS server's test CA and its certificate for the literal
# name "127.0.0.1" (and "0x7f.1", the name under which the file fetch tests
# reach loopback) into the folder given. Run at build time: the keys live
# only in the build folder.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
    -subj "/CN=ZELT test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=DNS:127.0.0.1,IP:127.0.0.1,DNS:0x7f.1\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 \
    -extfile server.ext 2>/dev/null
openssl x509 -in ca.pem -outform der -out ca.der
rm -f server.csr ca.key ca.srl server.ext
