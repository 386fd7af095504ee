from board_fixture import start_board  # noqa: F401  (a fixture)


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: waits for mpremote's 10 s timeouts")
