#!/usr/bin/env bash
# Prepares the device lab's kernel and initramfs in the lab directory (default
# .lab/ in the source tree, or $KORVANE_LAB_DIR). Idempotent: what is already
# there is kept, so a second run only checks. Prints nothing on success.
#
# Debian's standard kernel is used because the cloud kernel has neither USB nor
# 9p. It is fetched with apt-get download and unpacked, never installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lab=${KORVANE_LAB_DIR:-$here/../.lab}
mkdir -p "$lab"
lab=$(cd "$lab" && pwd)

# Several engineers may prepare the same lab directory at once.
exec 9>"$lab/.prepare.lock"
flock 9

# Modules the guest loads, in an order that satisfies their dependencies
# (insmod does not resolve them; the order is checked with modprobe below).
modules="hid uhid hid-generic usb-common usbcore usbhid xhci-hcd xhci-pci usbserial ftdi_sio cdc-acm
9pnet netfs fscache 9p virtio_ring virtio 9pnet_virtio virtio_pci_modern_dev virtio_pci_legacy_dev
virtio_pci virtio_console"

# The kernel prepared before is kept (resolving it again costs seconds per
# boot); KORVANE_LAB_REFRESH=1 resolves linux-image-amd64 anew.
version=$(cat "$lab/kernel-version" 2>/dev/null || true)
if [ -z "$version" ] || [ ! -f "$lab/kernel-$version/.done" ] || [ "${KORVANE_LAB_REFRESH:-0}" = 1 ]; then
  resolve() { apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1; }
  package=$(resolve)
  # A fresh machine may have no package lists yet, or old ones.
  [ -n "$package" ] || { apt-get update -qq >/dev/null 2>&1 || true; package=$(resolve); }
  [ -n "$package" ] || { echo "lab: cannot resolve the kernel package of linux-image-amd64" >&2; exit 1; }
  version=${package#linux-image-}
fi
package=linux-image-$version
kernel_dir="$lab/kernel-$version"

if [ ! -f "$kernel_dir/.done" ]; then
  rm -rf "$kernel_dir"
  mkdir -p "$kernel_dir/fetch"
  (cd "$kernel_dir/fetch" && apt-get download -q "$package" >/dev/null 2>&1) \
    || (apt-get update -qq >/dev/null 2>&1; cd "$kernel_dir/fetch" && apt-get download -q "$package" >/dev/null 2>&1) \
    || { echo "lab: apt-get download $package failed" >&2; exit 1; }
  dpkg-deb --fsys-tarfile "$kernel_dir"/fetch/*.deb \
    | tar -x -C "$kernel_dir" --wildcards \
        "./boot/vmlinuz-$version" \
        "./lib/modules/$version/modules.*" \
        "./lib/modules/$version/kernel/drivers/hid/*" \
        "./lib/modules/$version/kernel/drivers/usb/*" \
        "./lib/modules/$version/kernel/drivers/virtio/*" \
        "./lib/modules/$version/kernel/drivers/char/virtio_console.ko" \
        "./lib/modules/$version/kernel/fs/9p/*" \
        "./lib/modules/$version/kernel/fs/netfs/*" \
        "./lib/modules/$version/kernel/fs/fscache/*" \
        "./lib/modules/$version/kernel/net/9p/*"
  rm -rf "$kernel_dir/fetch"
  # The package ships no modules.dep; the dependency check below needs one.
  depmod -b "$kernel_dir" "$version"
  # TCG boots the compressed bzImage in 5-7 s, the bare ELF (PVH entry) in about
  # 2 s. The ELF is the xz stream after the magic FD 37 7A 58 5A 00.
  bz="$kernel_dir/boot/vmlinuz-$version"
  offset=$(LC_ALL=C grep -obUaP -m1 '\xfd7zXZ\x00' "$bz" | head -n1 | cut -d: -f1 || true)
  [ -n "$offset" ] || { echo "lab: no xz payload in $bz" >&2; exit 1; }
  tail -c +"$((offset + 1))" "$bz" | xz -dc 2>/dev/null > "$kernel_dir/vmlinux" || true
  file_head=$(head -c 4 "$kernel_dir/vmlinux" | od -An -tx1 | tr -d ' ')
  [ "$file_head" = 7f454c46 ] || { echo "lab: unpacking $bz gave no ELF" >&2; exit 1; }
  touch "$kernel_dir/.done"
fi

# The initramfs is rebuilt when its inputs change (this script or the init).
stamp=$(cat "$here/prepare.sh" "$here/guest-init.sh" | sha256sum | cut -c1-16)
initrd="$lab/initrd-$version-$stamp.cpio"
if [ ! -f "$initrd" ]; then
  root=$(mktemp -d "$lab/initrd.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root"/{bin,dev,proc,sys,host,tmp,modules}
  cp /bin/busybox "$root/bin/busybox"
  for applet in sh mount umount mkdir insmod chroot poweroff cat echo sleep ls ln mknod grep; do
    ln -s busybox "$root/bin/$applet"
  done
  cp "$here/guest-init.sh" "$root/init"
  chmod 755 "$root/init"
  : > "$root/modules/order"
  for module in $modules; do
    # --show-depends lists the module after its dependencies; each is loaded once.
    modprobe -d "$kernel_dir" -S "$version" --show-depends "$module" \
      | sed -n 's/^insmod \([^ ]*\).*/\1/p' | while read -r ko; do
        name=$(basename "$ko")
        if ! grep -qx "$name" "$root/modules/order"; then
          cp "$ko" "$root/modules/$name"
          echo "$name" >> "$root/modules/order"
        fi
      done
  done
  (cd "$root" && find . | cpio -o -H newc --quiet) > "$initrd.tmp"
  mv "$initrd.tmp" "$initrd"
  find "$lab" -maxdepth 1 -name "initrd-*.cpio" ! -name "$(basename "$initrd")" -delete
fi

echo "$version" > "$lab/kernel-version"
ln -sfn "kernel-$version/vmlinux" "$lab/vmlinux"
ln -sfn "$(basename "$initrd")" "$lab/initrd.cpio"
