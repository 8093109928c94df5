# One-command set-up for a fresh Debian 12 machine: `make run` or `make test`.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc)

# Everything the program, its tests and its benchmarks need from Debian's archive.
DEB_PACKAGES := cmake g++ make pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    libreoffice-calc-nogui libreoffice-dev libzip-dev \
    xvfb xauth x11-utils fonts-liberation2 procps python3 python3-openpyxl \
    python3-xlsxwriter libexpat1-dev libxml2-dev

.PHONY: all deps configure build run test clean

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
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

clean:
	rm -rf $(BUILD)
