#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# A scan of the program's constants: every combination of the values given,
# each point run by run.sh in a folder of its own under the current
# directory, named by its constants, with its program beside its files.
#
#   scan.sh EPS=0.01,0.02,0.05 WAVE_NR=0.5,1.0   six points, built side by side
#   scan.sh --slurm EPS=0.01,0.02 WAVE_NR=0.5    the same as a Slurm job array
#   scan.sh --point K EPS=0.01,0.02 ...          the K-th point alone (a task)
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

mode=here
case ${1:-} in
  --slurm) mode=slurm; shift ;;
  --point)
    mode=point
    [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || refuse "--point takes the number of a point, from 1"
    task=$2
    shift 2 ;;
esac
[ $# -gt 0 ] || refuse "name the values to scan: NAME=VALUE,VALUE... (scan.sh EPS=0.01,0.02)"

# The lists, each checked as run.sh checks a value, every value once by its
# value as C++ reads it: names[i] and its values, a line each, in values[i].
names=()
values=()
for argument in "$@"; do
  [[ $argument =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] ||
    refuse "$(quoted "$argument") is not NAME=VALUE,VALUE..."
  name=${BASH_REMATCH[1]}
  list=${BASH_REMATCH[2]}
  if [[ ,$list, == *,,* ]]; then
    # Shown as typed where a shell would take it so, else quoted.
    [[ $list =~ ^[A-Za-z0-9.,+-]*$ ]] || list=$(quoted "$list")
    refuse "$name=$list has an empty value"
  fi
  IFS=, read -r -a items <<<"$list"
  shown=''
  for item in "${items[@]}"; do
    # run.sh's checks of the value alone, in a shell of their own.
    (constants_given "$name=$item")
    value=$(awk -f "$top/scripts/constants.awk" -v "source=$top/1x1v/tarvex_poisson.cc" \
      -v "meminfo=$meminfo" -v every=1 "$name=$item")
    value=${value#*=}
    case $'\n'$shown$'\n' in
      *$'\n'$value$'\n'*) refuse "$name=$list gives the value $value twice" ;;
    esac
    shown+=${shown:+$'\n'}$value
  done
  names+=("$name")
  values+=("$shown")
done
# constants_given refuses a name given twice, in a point.

# The points, every combination, the last list varying fastest: each the
# arguments of run.sh, a line with a tab between them.
points=('')
for i in "${!names[@]}"; do
  combined=()
  for point in "${points[@]}"; do
    while IFS= read -r value; do
      combined+=("${point:+$point$'\t'}${names[i]}=$value")
    done <<<"${values[i]}"
  done
  points=("${combined[@]}")
done
# Each point's constants checked together (an interval, a mesh), before
# anything is built; its folder named by them in the order of the names.
folders=()
for point in "${points[@]}"; do
  IFS=$'\t' read -r -a arguments <<<"$point"
  (constants_given "${arguments[@]}")
  folders+=("$(printf '%s\n' "${arguments[@]}" | LC_ALL=C sort | tr '\n' ',' | sed 's/,$//')")
done
n_points=${#points[@]}
[ -w . ] || stop "cannot make the points' folders here: $(quoted "$PWD") is not writable by you"

# run_point K: runs the K-th point in its folder, its output in run.log
# there; prints its line (its number of all, its constants, built or reused,
# its time and the program's status) and returns run.sh's status.
run_point() {
  local k=$1 point folder start status=0 built=reused
  IFS=$'\t' read -r -a point <<<"${points[k - 1]}"
  folder=${folders[k - 1]}
  start=$SECONDS
  mkdir -p "$folder"
  # One compile a point: the points are what runs side by side.
  (cd "$folder" && CMAKE_BUILD_PARALLEL_LEVEL=1 "$top/run.sh" "${point[@]}") \
    >"$folder/run.log" 2>&1 || status=$?
  ! grep -q "Building CXX object" "$folder/run.log" || built=built
  echo "[$k/$n_points] $folder: $built, $((SECONDS - start)) s, status $status$(
    [ "$status" -eq 0 ] || echo " (its output: $folder/run.log)")"
  return "$status"
}

case $mode in
  point)
    [ "$task" -le "$n_points" ] || refuse "--point $task: the scan has $n_points points"
    run_point "$task"
    exit ;;
  slurm)
    # One task a point, each with one core and the memory of a compile.
    array=tarvex_poisson_scan.sbatch
    megabytes=$((compile_kb / 1000 + 200))
    {
      echo "#!/bin/bash"
      echo "#SBATCH --job-name=tarvex_poisson-scan"
      echo "#SBATCH --array=1-$n_points"
      echo "#SBATCH --ntasks=1"
      echo "#SBATCH --cpus-per-task=1"
      echo "#SBATCH --mem=${megabytes}M"
      echo "#SBATCH --output=tarvex_poisson_scan-%a.out"
      echo "cd $(quoted "$PWD")"
      echo "exec $(quoted "$top/scan.sh") --point \"\$SLURM_ARRAY_TASK_ID\"$(printf ' %q' "$@")"
    } >"$array"
    command -v sbatch >/dev/null ||
      stop "sbatch not found: $array is written; submit it on the cluster with sbatch $array"
    sbatch "$array"
    exit ;;
esac

# Here: the set-up once for all points, then the points side by side, as
# many as the cores and the memory allow (a compile each).
# The points' run.sh need flock: installed here, where it may be asked
# for, once.
plan_plot
plan command:flock
set_up_build
set_up_plot
install_or_stop command:flock
choose_parallel_level no
at_once=$jobs
[ "$at_once" -le "$n_points" ] || at_once=$n_points

tell() { if [ -t 1 ]; then echo "$script: $*"; fi; }
tell "$n_points point$([ "$n_points" -eq 1 ] || echo s), $at_once at a time"
results=$(mktemp -d)
trap 'rm -rf "$probe_dir" "$results"' EXIT
start=$SECONDS
running=0
for ((k = 1; k <= n_points; k++)); do
  if [ "$running" -ge "$at_once" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (
    if run_point "$k" >"$results/$k"; then line=$(cat "$results/$k"); tell "$line"
    else
      echo "$script: $(cat "$results/$k")"
      echo "${folders[k - 1]}" >"$results/$k.failed"
    fi
  ) &
  running=$((running + 1))
done
wait
failed=()
built=0
for ((k = 1; k <= n_points; k++)); do
  [ ! -e "$results/$k.failed" ] || failed+=("${folders[k - 1]}")
  ! grep -q ": built, " "$results/$k" || built=$((built + 1))
done
echo "$script: $n_points point$([ "$n_points" -eq 1 ] || echo s) in $((SECONDS - start)) s:" \
  "$built built, $((n_points - built)) reused; ${#failed[@]} failed$(
    [ ${#failed[@]} -eq 0 ] || printf ': %s' "$(printf '%s; ' "${failed[@]}" | sed 's/; $//')")"
[ ${#failed[@]} -eq 0 ]
