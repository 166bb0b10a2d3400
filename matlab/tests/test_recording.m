function test_recording()
% plenvar.Recording on recordings this test writes in the recording format
% (session.json and one file of wire-format records per object): a complete
% one, one whose recorder was killed (counts from file sizes, a partial last
% record ignored with a warning), the events of two event objects, and the
% ones it must refuse.
    folder = fullfile(getenv('PLENVAR_TEST_DIR'), 'session1');
    mkdir(folder);
    fs = 32000;
    blocks = {csc(1000000, fs, 512, 1:512), csc(1016000, 0, 512, 513:1024), csc(1032000, 16000, 3, [7 8 9])};
    waves = {reshape(int16(1:128), 32, 4), reshape(int16(-128:-1), 32, 4)};
    spikes = {tt(1000100, 3, waves{1}), tt(1020000, 3, waves{2})};
    events = {ev(1000500, 'start'), ev(1040000, ['caf' char(233)])};
    write_file(fullfile(folder, 'CSC1.dat'), blocks);
    write_file(fullfile(folder, 'TT1.dat'), spikes);
    write_file(fullfile(folder, 'Events.dat'), events);
    objects = {object_json('CSC1', 'CscAcqEnt', 'CSC1.dat', 1044, 3, '32000'), ...
               object_json('TT1', 'TTScAcqEnt', 'TT1.dat', 304, 2, 'null'), ...
               object_json('Events', 'EventAcqEnt', 'Events.dat', 184, 2, '0')};
    write_manifest(folder, true, objects);

    rec = plenvar.Recording(folder);
    assert(isequal({rec.objects().name}, {'CSC1', 'TT1', 'Events'}) && isequal([rec.objects().records], [3 2 2]));
    assert(strcmp(rec.Info.source.host, '127.0.0.1') && rec.Info.complete);
    recs = rec.records('CSC1');
    assert(isequal(recs.timestamp, uint64([1000000; 1016000; 1032000])));
    assert(isequal(recs.validSamples, uint32([512; 512; 3])) && isequal(recs.samples(1:3, 3), int16([7; 8; 9])));
    assert(isequal(recs.samples(:, 2), int16(513:1024)'));
    second = rec.records('CSC1', 2, 1);
    assert(isequal(second.timestamp, uint64(1016000)) && isequal(size(second.samples), [512 1]));
    assert(isempty(rec.records('CSC1', 4, 10).timestamp));
    spikes = rec.records('TT1');
    assert(isequal(spikes.samples(:, :, 1), waves{1}) && isequal(spikes.samples(:, :, 2), waves{2}));
    assert(isequal(spikes.spikeChannel, uint32([3; 3])));
    % The second block gives no frequency: the manifest's one stands in.
    [t_us, x] = rec.continuous('CSC1');
    assert(numel(x) == 512 + 512 + 3 && isequal(x(end - 2:end), int16([7; 8; 9])));
    assert(t_us(513) == 1016000 && t_us(514) - t_us(513) == 1e6 / fs && t_us(end) == 1032000 + 2 * 1e6 / 16000);
    evs = rec.events();
    assert(strcmp(evs.text{1}, 'start') && isequal(double(evs.text{2}), [99 97 102 195 169]));  % Latin-1 as UTF-8
    expect_error(@() rec.records('CSC9'), 'plenvar:unknownObject', 'CSC9');
    expect_error(@() rec.continuous('TT1'), 'plenvar:badArgument', 'TT1');

    % Killed while recording: the manifest is behind and a file ends in part
    % of a record; the count comes from the file, the partial record goes.
    crashed = fullfile(getenv('PLENVAR_TEST_DIR'), 'crashed');
    copyfile(folder, crashed);
    write_manifest(crashed, false, strrep(objects, '"records": 3', '"records": 1'));
    append_bytes(fullfile(crashed, 'CSC1.dat'), uint8(1:100));
    lastwarn('');
    rec = plenvar.Recording(crashed);
    [message, id] = lastwarn();
    assert(strcmp(id, 'plenvar:partialRecord') && ~isempty(strfind(message, 'CSC1.dat')), 'warning: %s', message);
    assert(rec.count('CSC1') == 3 && isequal(rec.records('CSC1').timestamp(3), uint64(1032000)));

    % A complete recording shorter than its manifest, and manifests to refuse.
    truncate(fullfile(folder, 'TT1.dat'), 304 + 10);
    expect_error(@() plenvar.Recording(folder), 'plenvar:recording', 'TT1.dat', 'holds 1 records');
    delete(fullfile(folder, 'TT1.dat'));
    expect_error(@() plenvar.Recording(folder), 'plenvar:recording', 'TT1.dat', 'missing');
    expect_error(@() plenvar.Recording(fullfile(folder, 'missing')), 'plenvar:recording', 'missing');
    expect_error(@() plenvar.Recording(getenv('PLENVAR_TEST_DIR')), 'plenvar:recording', 'session.json');
    write_manifest(folder, true, {object_json('CSC1', 'CscAcqEnt', '../CSC1.dat', 1044, 3, 'null')});
    expect_error(@() plenvar.Recording(folder), 'plenvar:recording', '../CSC1.dat');
    write_manifest(folder, true, {object_json('CSC1', 'CscAcqEnt', 'CSC1.dat', 1048, 3, 'null')});
    expect_error(@() plenvar.Recording(folder), 'plenvar:recording', 'CscAcqEnt');
    % The events of every event object, merged in timestamp order.
    write_file(fullfile(folder, 'Events2.dat'), {ev(1020000, 'middle'), ev(1040000, 'same time')});
    write_manifest(folder, true, {object_json('Events', 'EventAcqEnt', 'Events.dat', 184, 2, '0'), ...
                                  object_json('Events2', 'EventAcqEnt', 'Events2.dat', 184, 2, '0')});
    evs = plenvar.Recording(folder).events();
    assert(isequal(evs.timestamp, uint64([1000500; 1020000; 1040000; 1040000])));
    assert(strcmp(evs.text{2}, 'middle') && strcmp(evs.text{4}, 'same time') && isequal(size(evs.extra), [8 4]));
    write_manifest(folder, true, {});
    none = plenvar.Recording(folder).events();
    assert(isempty(none.timestamp) && isequal(size(none.extra), [8 0]) && iscell(none.text));
end

% Records encoded here field by field, independently of the toolbox.
function bytes = csc(timestamp, frequency, valid, samples)
    block = zeros(1, 512, 'int16');
    block(1:numel(samples)) = samples;
    bytes = [le(uint64(timestamp)), le(uint32(0)), le(uint32(frequency)), le(uint32(valid)), le(block)];
end

function bytes = tt(timestamp, channel, wave)
    bytes = [le(uint64(timestamp)), le(uint32(channel)), le(uint32(1)), le(int32(1:8)), le(wave')];  % sample by wire
end

function bytes = ev(timestamp, text)
    field = zeros(1, 128, 'uint8');
    field(1:numel(text)) = uint8(text);
    bytes = [le(uint16([0 1 2])), le(uint64(timestamp)), le(int16([4 5 6])), le(int16([0 0])), le(int32(1:8)), field];
end

function bytes = le(values)
    bytes = typecast(reshape(values, 1, []), 'uint8');
end

function write_file(path, records)
    file = fopen(path, 'w');
    fwrite(file, [records{:}], 'uint8');
    fclose(file);
end

function append_bytes(path, bytes)
    file = fopen(path, 'a');
    fwrite(file, bytes, 'uint8');
    fclose(file);
end

function truncate(path, size)
    file = fopen(path, 'r');
    bytes = fread(file, size, '*uint8');
    fclose(file);
    file = fopen(path, 'w');
    fwrite(file, bytes, 'uint8');
    fclose(file);
end

function text = object_json(name, type, file, size, records, frequency)
    text = sprintf(['{"name": "%s", "type": "%s", "file": "%s", "record_size": %d, "records": %d, ' ...
        '"first_timestamp": 1000000, "last_timestamp": 1040000, "sampling_frequency": %s, "ad_range": null}'], ...
        name, type, file, size, records, frequency);
end

function write_manifest(folder, complete, objects)
    flags = {'false', 'true'};
    ended = {'null', '"2024-05-01T10:00:05Z"'};
    file = fopen(fullfile(folder, 'session.json'), 'w');
    fprintf(file, ['{"format": "plenvar-recording", "version": 1, "started": "2024-05-01T10:00:00Z", ' ...
        '"ended": %s, "source": {"host": "127.0.0.1", "via_router": false, "application": "zorlent-sim"}, ' ...
        '"complete": %s, "link_losses": [], "objects": [%s]}'], ended{complete + 1}, flags{complete + 1}, ...
        strjoin(objects, ', '));
    fclose(file);
end
