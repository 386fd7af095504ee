import pytest

from simboard_harness import SimBoard


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: waits for mpremote's 10 s timeouts")


@pytest.fixture
def start_board(tmp_path):
    """Factory: start_board(*simboard_options) -> a running SimBoard, stopped afterwards."""
    boards = []

    def start(*options):
        board = SimBoard(tmp_path / f"board{len(boards)}", options)
        boards.append(board)
        return board

    yield start
    for board in boards:
        board.stop()
