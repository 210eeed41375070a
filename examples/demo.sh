#!/usr/bin/env bash
set -u
"$1" version
