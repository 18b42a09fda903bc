# A small stand-in for OpenWrt's rules.mk, the top of an SDK, for the
# package tests (tests/packaging_test.cpp): what a package recipe reads from
# it keeps OpenWrt's names and meaning. The target is a 32-bit ARM board
# with musl. Copied with include/ to the top of a test's SDK folder
# (TOPDIR); the firmware's switches are in $(TOPDIR)/.config, as OpenWrt's.

ifndef TOPDIR
  $(error TOPDIR: the SDK's folder)
endif

-include $(TOPDIR)/.config

INCLUDE_DIR:=$(TOPDIR)/include
SCRIPT_DIR:=$(TOPDIR)/scripts

ARCH:=arm
ARCH_PACKAGES:=arm_cortex-a7_neon-vfpv4
LIBC:=musl
REAL_GNU_TARGET_NAME:=arm-openwrt-linux-muslgnueabi
TARGET_DIR_NAME:=target-$(ARCH_PACKAGES)_$(LIBC)_eabi

BUILD_DIR:=$(TOPDIR)/build_dir/$(TARGET_DIR_NAME)
STAGING_DIR:=$(TOPDIR)/staging_dir/$(TARGET_DIR_NAME)
TOOLCHAIN_DIR:=$(TOPDIR)/staging_dir/toolchain-$(ARCH_PACKAGES)_gcc_$(LIBC)_eabi
DL_DIR:=$(TOPDIR)/dl
BIN_DIR:=$(TOPDIR)/bin/packages/$(ARCH_PACKAGES)

TARGET_CROSS:=$(TOOLCHAIN_DIR)/bin/$(REAL_GNU_TARGET_NAME)-
TARGET_CC:=$(TARGET_CROSS)gcc
TARGET_CXX:=$(TARGET_CROSS)g++
TARGET_AR:=$(TARGET_CROSS)ar
TARGET_NM:=$(TARGET_CROSS)nm
TARGET_RANLIB:=$(TARGET_CROSS)ranlib

TARGET_OPTIMIZATION:=-Os -pipe
TARGET_CFLAGS:=$(TARGET_OPTIMIZATION)
TARGET_CPPFLAGS:=-I$(STAGING_DIR)/usr/include
TARGET_LDFLAGS:=-L$(STAGING_DIR)/usr/lib
FPIC:=-fPIC

INSTALL_BIN:=install -m0755
INSTALL_DIR:=install -d -m0755
INSTALL_DATA:=install -m0644
INSTALL_CONF:=install -m0600
CP:=cp -fpR
LN:=ln -sf
TAR:=tar
PKG_CONFIG:=pkg-config

# A variable's value as the package's Makefile has it: make val.PKG_VERSION.
val.%:
	@$(if $(filter undefined,$(origin $*)),\
		echo "$* undefined" >&2; exit 1, \
		echo '$(subst ','"'"',$($*))' \
	)
