"""A first look at velari: import the engine and show what it offers so far."""
import _velari


def main():
    print(f"velari engine {_velari.__version__} loaded from {_velari.__file__}")
    public = sorted(name for name in dir(_velari) if not name.startswith("__"))
    print("public names:", ", ".join(public) if public else "(none yet)")


if __name__ == "__main__":
    main()
