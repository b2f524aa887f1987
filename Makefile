# The two set-up commands of the README:
#   make demo   installs what is missing, builds, and runs the main job on the
#               embedded reference host (SQLite) and the local service simulator
#   make test   installs what is missing, builds, and runs the test suite
PACKAGES := build-essential cmake pkg-config libxml2-dev libxslt1-dev libssl-dev \
            libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev libgtest-dev \
            libgmock-dev libbenchmark-dev libxml2-utils \
            openssl clang libclang-rt-14-dev libqrencode-dev libpng-dev \
            chromium weasyprint fonts-dejavu-core python3-aiosmtpd poppler-utils tmux
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build demo test asan fuzz clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/cli/fiscora demo

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The suite under AddressSanitizer + UndefinedBehaviorSanitizer (second build folder).
asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DFISCORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The libFuzzer targets (clang), each run for a bounded time.
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DFISCORA_FUZZ=ON -DFISCORA_SANITIZE=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz_json fuzz_base64
	cd build-fuzz && ctest -R '^fuzz_' --output-on-failure

clean:
	rm -rf build build-asan build-fuzz
