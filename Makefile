# One-command set-up for a fresh Debian 12 machine: `make run` or `make test`.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc)

# Everything the program, its tests and its benchmarks need from Debian's archive.
DEB_PACKAGES := cmake g++ make pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    libreoffice-calc-nogui libreoffice-dev libzip-dev zlib1g-dev \
    xvfb xauth x11-utils fonts-liberation2 procps python3 python3-openpyxl \
    python3-xlsxwriter libexpat1-dev libxml2-dev liborcus-dev libixion-dev \
    desktop-file-utils appstream groff-base gnumeric

# Only for `make deb` (lintian) and `make deb-test` (a fresh Debian root).
DEB_TOOL_PACKAGES := dpkg-dev file lintian debootstrap

PREFIX     ?= /usr/local

.PHONY: all deps deb-deps install-packages configure build run test test-fast install deb deb-test clean fuzz-deps fuzz check-deps

all: build

deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEB_PACKAGES)"

deb-deps: deps
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEB_TOOL_PACKAGES)"

install-packages:
	@missing=""; \
	for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    if [ "$$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi; \
	    $$sudo apt-get update -q && \
	    $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/tamberline

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The quick loop: every test that needs no office, built alone (no office tests, no benchmarks).
test-fast: configure
	cmake --build $(BUILD) -j $(JOBS) --target tl_fast_tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE libreoffice

# Both programs into $(PREFIX)/bin, what ships with them into $(PREFIX)/share/tamberline, the menu
# entry, icon, AppStream description and manual pages where a desktop looks for them.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, checked by lintian. The one tag left out is explained in the README: the
# office's UNO runtime lives only in LibreOffice's own folder.
deb: deb-deps build
	cd $(BUILD) && cpack -G DEB
	lintian --info --suppress-tags custom-library-search-path $(BUILD)/tamberline_*.deb

# Installs the package into a fresh Debian 12 root and runs both programs there (root, network).
deb-test: deb
	tools/deb-test $$(ls $(BUILD)/tamberline_*.deb | head -n 1) $(BUILD)/deb-test

# What CI's static checks (.ci/check-format, .ci/clang-tidy) need besides the above.
CHECK_DEB_PACKAGES := clang-format clang-tidy

check-deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(CHECK_DEB_PACKAGES)"

# What `make fuzz` needs besides the above: clang's libFuzzer and sanitizer runtimes.
FUZZ_DEB_PACKAGES := clang-14 libclang-rt-14-dev
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz-deps:
	@$(MAKE) --no-print-directory deps DEB_PACKAGES="$(FUZZ_DEB_PACKAGES)"

# Each fuzz target for FUZZ_SECONDS (not part of `make test`); findings fail the run.
fuzz: deps fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_FUZZ=ON -DBUILD_TESTING=OFF \
	    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tl_fuzz_targets
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
