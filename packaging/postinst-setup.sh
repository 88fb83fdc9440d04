#!/bin/sh
# Creates the service account, the shared group and the folders the programs expect.
# Run once as root after `cmake --install`.
set -e
getent group varnoscopia >/dev/null || groupadd --system varnoscopia
getent passwd kivd >/dev/null || useradd --system --gid varnoscopia --home-dir /var/lib/varnoscopia \
    --no-create-home --shell /usr/sbin/nologin kivd
install -d -o kivd -g varnoscopia -m 2775 /usr/etc/varnoscopia /var/lib/varnoscopia \
    /var/lib/varnoscopia/databases
