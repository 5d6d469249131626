#!/usr/bin/env bash
# make_guest.sh CACHE OUT ORVEL_CLI SET_BASE [FILES_DIR]
# Makes the guest the link's driver tests boot: Debian's own kernel (the one
# linux-image-amd64 names) as an ELF image QEMU starts directly, and an
# initramfs holding busybox, udev with the stock serial rules, the USB serial
# modules, orvel-cli with the libraries it loads, the init in this folder and
# FILES_DIR as /data. The packages are fetched with apt-get download and
# unpacked into CACHE, never installed; they are fetched again only when
# linux-image-amd64 names another kernel package. Debian 12's layout
# (/bin/udevadm, /lib/udev, modules as plain .ko). Writes OUT/vmlinux and
# OUT/initramfs.cpio.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: make_guest.sh CACHE OUT ORVEL_CLI SET_BASE [FILES_DIR]" >&2; exit 2; }
cache=$(realpath -m "$1"); out=$(realpath -m "$2"); cli=$3; set_base=$4; files=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$cache" "$out"

kernel=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
[ -n "$kernel" ] || { echo "make_guest: apt-cache names no kernel for linux-image-amd64 (run apt-get update)" >&2; exit 1; }
kdir=$cache/$kernel
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)

# The marker holds what was unpacked: another list of modules unpacks again.
if [ "$(cat "$kdir/done" 2>/dev/null)" != "${modules[*]}" ]; then
  rm -rf "$kdir" "$cache/debs" && mkdir -p "$kdir/root" "$cache/debs"
  # A mirror that stalls fails the fetch rather than the test's time limit.
  (cd "$cache/debs" && apt-get download -q -o Acquire::http::Timeout=30 -o Acquire::Retries=2 \
     "$kernel" busybox-static udev 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) || true
  for p in "$kernel" busybox-static udev; do
    ls "$cache/debs/${p}_"*.deb >/dev/null 2>&1 || { echo "make_guest: could not fetch $p with apt-get download" >&2; exit 1; }
  done
  patterns=('./boot/vmlinuz-*')
  for m in "${modules[@]}"; do patterns+=("*/$m.ko"); done
  dpkg-deb --fsys-tarfile "$cache/debs/${kernel}_"*.deb | tar -x -C "$kdir" --wildcards "${patterns[@]}"
  for p in busybox-static udev; do dpkg -x "$cache/debs/${p}_"*.deb "$kdir/root"; done
  # The bzImage's payload is an xz stream; its ELF image boots through the
  # PVH entry, which skips the decompressor's seconds under emulation.
  vmlinuz=$(ls "$kdir"/boot/vmlinuz-*)
  offset=$(LC_ALL=C grep -m1 -obUaP '\xfd7zXZ\x00' "$vmlinuz" | cut -d: -f1)
  tail -c +$((offset + 1)) "$vmlinuz" | xz -dcq > "$kdir/vmlinux" 2>/dev/null || true
  file -b "$kdir/vmlinux" | grep -q '^ELF 64-bit' || { echo "make_guest: no ELF image in $vmlinuz" >&2; exit 1; }
  rm -rf "$cache/debs"
  echo "${modules[*]}" > "$kdir/done"
fi

stage=$out/initramfs.d
rm -rf "$stage" && mkdir -p "$stage"/{bin,lib/modules,lib/systemd,lib/udev/rules.d,etc,data}
cp "$kdir/root/bin/busybox" "$stage/bin/"
cp "$kdir/root/bin/udevadm" "$stage/bin/"
ln -s /bin/udevadm "$stage/lib/systemd/systemd-udevd"
cp "$kdir"/root/lib/udev/rules.d/{50-udev-default,60-serial}.rules "$stage/lib/udev/rules.d/"
for m in "${modules[@]}"; do cp "$(find "$kdir/lib/modules" -name "$m.ko")" "$stage/lib/modules/"; done
cp "$set_base" "$stage/bin/set-base"
objcopy --strip-debug "$cli" "$stage/bin/orvel-cli"
cp "$here/init" "$stage/init"
echo 'root:x:0:0:root:/:/bin/sh' > "$stage/etc/passwd"
echo 'root:x:0:' > "$stage/etc/group"
echo 'dialout:x:20:' >> "$stage/etc/group"
[ -n "$files" ] && cp -r "$files"/. "$stage/data/"

# Every library the two dynamic programs load, from this host, where ldd
# finds it.
needed=$(ldd "$kdir/root/bin/udevadm"; ldd "$cli")
if grep -q 'not found' <<<"$needed"; then
  echo "make_guest: libraries missing on this host:" >&2
  grep 'not found' <<<"$needed" >&2
  exit 1
fi
for lib in $(awk '/=> \//{print $3} /^\t\/.*ld-linux/{print $1}' <<<"$needed" | sort -u); do
  mkdir -p "$stage$(dirname "$lib")"
  cp -L "$lib" "$stage$lib"
done
[ -e "$stage/lib64/ld-linux-x86-64.so.2" ] || { echo "make_guest: ldd named no loader" >&2; exit 1; }

cp "$kdir/vmlinux" "$out/vmlinux"
(cd "$stage" && find . | LC_ALL=C sort | "$stage/bin/busybox" cpio -o -H newc 2>/dev/null) > "$out/initramfs.cpio.tmp"
mv "$out/initramfs.cpio.tmp" "$out/initramfs.cpio"
rm -rf "$stage"
