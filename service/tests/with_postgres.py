#!/usr/bin/env python3
"""with_postgres.py COMMAND...: runs COMMAND with a throwaway PostgreSQL server named in
FETCHWRIGHT_TEST_POSTGRES_URL; exits with COMMAND's status."""

import os
import subprocess
import sys

from postgres_server import PostgresServer

if __name__ == "__main__":
    with PostgresServer() as server:
        sys.exit(subprocess.call(sys.argv[1:], env=dict(os.environ, FETCHWRIGHT_TEST_POSTGRES_URL=server.url)))
