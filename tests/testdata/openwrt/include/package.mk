# A small stand-in for OpenWrt's include/package.mk: the steps of a
# package's build, the defaults a recipe overrides (Build/Prepare,
# Build/Configure, Build/Compile, Build/Install) and BuildPackage, with
# OpenWrt's names, order and folders. The targets: prepare, configure,
# compile (which also stages Build/InstallDev and makes each package's
# folder with Package/<name>/install and its CONTROL/control), clean.

include $(INCLUDE_DIR)/hardening.mk

PKG_BUILD_DIR ?= $(BUILD_DIR)/$(PKG_NAME)$(if $(PKG_VERSION),-$(PKG_VERSION))
PKG_INSTALL_DIR ?= $(PKG_BUILD_DIR)/ipkg-install
PATCH_DIR ?= ./patches
VERSION:=$(PKG_VERSION)-r$(PKG_RELEASE)

STAMP_PREPARED:=$(PKG_BUILD_DIR)/.prepared
STAMP_CONFIGURED:=$(PKG_BUILD_DIR)/.configured
STAMP_BUILT:=$(PKG_BUILD_DIR)/.built
STAMP_INSTALLED:=$(STAGING_DIR)/stamp/.$(PKG_NAME)_installed

# The feed's patches, in the order of their names, as quilt's series.
define Build/Patch
	@for p in $$(ls $(PATCH_DIR)/*.patch 2>/dev/null | sort); do \
		echo "Applying $$p"; patch -s -p1 -d $(PKG_BUILD_DIR) <"$$p" || exit 1; done
endef

# The release tarball from $(DL_DIR), checked against PKG_HASH (sha256),
# unpacked beside PKG_BUILD_DIR: its top folder is $(PKG_NAME)-$(PKG_VERSION).
define Download/check
	@[ -f "$(DL_DIR)/$(PKG_SOURCE)" ] || { \
		echo "$(PKG_SOURCE) is not in $(DL_DIR) (this SDK downloads nothing: $(PKG_SOURCE_URL))" >&2; exit 1; }
	@[ "$(PKG_HASH)" = skip ] || \
		echo "$(PKG_HASH)  $(DL_DIR)/$(PKG_SOURCE)" | sha256sum -c --quiet - || { \
		echo "$(PKG_SOURCE): hash mismatch with PKG_HASH" >&2; exit 1; }
endef
PKG_UNPACK ?= gzip -dc $(DL_DIR)/$(PKG_SOURCE) | $(TAR) -C $(PKG_BUILD_DIR)/.. -xf -

ifeq ($(strip $(USE_SOURCE_DIR)),)
define Build/Prepare/Default
	$(Download/check)
	$(PKG_UNPACK)
	$(Build/Patch)
endef
else
# A developer's tree, linked in place of the unpacked source, unpatched.
define Build/Prepare/Default
	rm -rf $(PKG_BUILD_DIR)
	[ -d "$(USE_SOURCE_DIR)" ] || { echo "USE_SOURCE_DIR=$(USE_SOURCE_DIR): no such folder" >&2; exit 1; }
	ln -snf $(USE_SOURCE_DIR) $(PKG_BUILD_DIR)
endef
endif

define Build/Configure/Default
	(cd $(PKG_BUILD_DIR); ./configure --prefix=/usr)
endef

define Build/Compile/Default
	$(MAKE) -C $(PKG_BUILD_DIR)
endef

define Build/Install/Default
	$(MAKE) -C $(PKG_BUILD_DIR) DESTDIR="$(PKG_INSTALL_DIR)" install
endef

# Each step is its default unless the recipe defines its own.
define Build/DefaultStep
define Build/$(1)
	$$(call Build/$(1)/Default)
endef
endef
$(foreach step,Prepare Configure Compile Install,$(eval $(call Build/DefaultStep,$(step))))

define Package/Default
  SECTION:=
  CATEGORY:=
  TITLE:=
  DEPENDS:=
  PKGARCH:=$(ARCH_PACKAGES)
endef

$(STAMP_PREPARED):
	rm -rf $(PKG_BUILD_DIR)
	mkdir -p $(PKG_BUILD_DIR)
	$(Build/Prepare)
	touch $@

$(STAMP_CONFIGURED): $(STAMP_PREPARED)
	$(Build/Configure)
	touch $@

$(STAMP_BUILT): $(STAMP_CONFIGURED)
	$(Build/Compile)
	$(if $(filter 1,$(PKG_INSTALL)),rm -rf $(PKG_INSTALL_DIR))
	$(if $(filter 1,$(PKG_INSTALL)),mkdir -p $(PKG_INSTALL_DIR))
	$(if $(filter 1,$(PKG_INSTALL)),$(Build/Install))
	touch $@

# What other packages build against (PKG_BUILD_DEPENDS), staged through a
# folder of its own.
$(STAMP_INSTALLED): $(STAMP_BUILT)
	rm -rf $(PKG_BUILD_DIR)/tmp-staging
	mkdir -p $(PKG_BUILD_DIR)/tmp-staging $(STAGING_DIR)/stamp
	$(call Build/InstallDev,$(PKG_BUILD_DIR)/tmp-staging)
	$(CP) $(PKG_BUILD_DIR)/tmp-staging/. $(STAGING_DIR)/
	rm -rf $(PKG_BUILD_DIR)/tmp-staging
	touch $@

prepare: $(STAMP_PREPARED)
configure: $(STAMP_CONFIGURED)
compile: $(STAMP_INSTALLED)
clean:
	rm -rf $(PKG_BUILD_DIR) $(STAMP_INSTALLED)
.PHONY: prepare configure compile clean

# A package of the recipe: its metadata (Package/<name>, which must name
# its SECTION, CATEGORY and TITLE), its files (Package/<name>/install into
# the package's folder) and its control file. Runs within compile.
define BuildPackage
  $(eval $(Package/Default))
  $(eval $(Package/$(1)))
  $(foreach field,SECTION CATEGORY TITLE,$(if $(strip $($(field))),,$(error Package/$(1) has no $(field))))
  IDIR_$(1):=$(PKG_BUILD_DIR)/ipkg-$(PKGARCH)/$(1)
  CONTROL_$(1):=Package: $(1)|Version: $(VERSION)|Depends: $(strip libc $(patsubst +%,%,$(DEPENDS)))|Source: $(PKG_NAME)|License: $(PKG_LICENSE)|Section: $(SECTION)|Maintainer: $(PKG_MAINTAINER)|Architecture: $(PKGARCH)

  $$(IDIR_$(1))/CONTROL/control: $(STAMP_BUILT)
	rm -rf $$(IDIR_$(1))
	mkdir -p $$(IDIR_$(1))
	$$(call Package/$(1)/install,$$(IDIR_$(1)))
	mkdir -p $$(IDIR_$(1))/CONTROL
	printf '%s\n' '$$(subst |,' ',$$(CONTROL_$(1)))' >$$@

  compile: $$(IDIR_$(1))/CONTROL/control
endef
