"""The start_board fixture, for every suite that runs the simulated board itself."""

import pytest

from simboard_harness import SimBoard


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
