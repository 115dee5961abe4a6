# Third-party libraries, all from Debian packages (scripts/install-deps).

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS json container system)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibXml2 REQUIRED)

# The python layer always builds; VELARI_PYTHON only decides whether the extension module does.
set(Python_EXECUTABLE "${VELARI_PYTHON_EXECUTABLE}")
find_package(Python 3 REQUIRED COMPONENTS Interpreter Development.Module Development.Embed NumPy)
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG REQUIRED)

if(VELARI_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VELARI_BENCH)
  find_package(benchmark REQUIRED)
endif()
