classdef Recording < handle
    %RECORDING  A recorded session: its objects' records read from the folder.
    %   REC = plenvar.Recording(FOLDER) opens a recording: a folder holding
    %   session.json (the manifest) and one file per object with its records
    %   back to back, exactly as they came off the wire.
    %
    %   The number of records of each object is taken from its file's size,
    %   so a recording that was never closed in order (the recorder was
    %   killed; "complete" is false in its manifest) opens too: a partial
    %   record at the end of a file is ignored with a warning
    %   (plenvar:partialRecord). A complete recording whose file holds fewer
    %   records than its manifest says is refused.
    %
    %   Methods:
    %     objs = rec.objects()          struct array: name, type, records (the
    %                                   count), in the server's order
    %     n = rec.count(NAME)           the object's number of records
    %     recs = rec.records(NAME)      every record, as plenvar.Client's pull
    %                                   gives them (help plenvar.Client)
    %     recs = rec.records(NAME, FIRST, N)   N records from record FIRST (1-based)
    %     [t_us, x] = rec.continuous(NAME)     a continuous channel as samples
    %                                   with their times, as Client's continuous
    %     evs = rec.events()            the event records of every event object
    %                                   in timestamp order (evs.text: the texts)
    %   Properties: Folder, Info (the manifest as a struct: started, ended,
    %   source, complete, link_losses, objects, ...).
    %
    %   Errors: plenvar:recording (no folder, an unreadable manifest, a file
    %   that is missing, outside the folder or shorter than a complete
    %   manifest says),
    %   plenvar:unknownObject.
    %
    %   Example:
    %     rec = plenvar.Recording('/data/session1');
    %     [t_us, x] = rec.continuous('CSC1');
    %     plot(t_us / 1e6, x); xlabel('s');
    %
    %   See also plenvar.Client.

    properties (SetAccess = private)
        Folder = ''   % the recording's folder
        Info = []     % the manifest (session.json) as a struct
    end

    properties (Access = private)
        Entries = struct('name', {}, 'type', {}, 'short', {}, 'path', {}, 'size', {}, 'count', {}, 'frequency', {})
    end

    methods
        function obj = Recording(folder)
            if ~ischar(folder) || ~isfolder(folder)
                error('plenvar:recording', 'no recording folder %s', plenvar.Recording.show(folder));
            end
            obj.Folder = folder;
            obj.Info = plenvar.Recording.readManifest(folder);
            types = plenvar.Client.gateway('types');
            listed = plenvar.Recording.asCell(obj.Info.objects);
            for i = 1:numel(listed)
                obj.Entries(i) = plenvar.Recording.entry(folder, listed{i}, types, obj.Info.complete);
            end
        end

        function objs = objects(obj)
            %OBJECTS  The recorded objects in the server's order: struct array
            %   with fields name, type (e.g. 'CscAcqEnt') and records.
            objs = struct('name', {obj.Entries.name}, 'type', {obj.Entries.type}, 'records', {obj.Entries.count})';
        end

        function n = count(obj, name)
            %COUNT  The number of records of an object.
            n = obj.find(name).count;
        end

        function recs = records(obj, name, first, n)
            %RECORDS  An object's records as a struct of column arrays.
            %   rec.records(NAME) reads all of them; rec.records(NAME, FIRST, N)
            %   at most N from record FIRST (1-based) on.
            entry = obj.find(name);
            if nargin < 3
                first = 1;
            end
            if nargin < 4
                n = Inf;
            end
            recs = plenvar.Client.gateway('decode', entry.short, obj.read(entry, first, n));
        end

        function [t_us, x] = continuous(obj, name)
            %CONTINUOUS  A continuous channel as one signal: X (int16) and a time
            %   T_US (double, microseconds) for each sample, as
            %   plenvar.Client's continuous gives them.
            entry = obj.find(name);
            if ~strcmp(entry.short, 'CSC')
                error('plenvar:badArgument', 'object ''%s'' is not a continuous channel', name);
            end
            [t_us, x] = plenvar.Client.gateway('join', obj.read(entry, 1, Inf), entry.frequency);
        end

        function evs = events(obj)
            %EVENTS  The event records of every event object, in timestamp
            %   order (those of one time in the objects' order); none when the
            %   recording has no event object.
            parts = {};
            for entry = obj.Entries(strcmp({obj.Entries.short}, 'EV'))
                parts{end + 1} = reshape(obj.read(entry, 1, Inf), entry.size, []);  %#ok<AGROW>
            end
            bytes = [zeros(184, 0, 'uint8'), parts{:}];
            % The timestamp: bytes 7 to 14 of each record, little-endian.
            stamps = typecast(reshape(bytes(7:14, :), [], 1), 'uint64');
            [~, order] = sort(stamps);
            evs = plenvar.Client.gateway('decode', 'EV', reshape(bytes(:, order), [], 1));
        end
    end

    methods (Access = private)
        function entry = find(obj, name)
            which = find(strcmp({obj.Entries.name}, name), 1);
            if isempty(which)
                error('plenvar:unknownObject', 'the recording has no object %s', plenvar.Recording.show(name));
            end
            entry = obj.Entries(which);
        end

        function bytes = read(~, entry, first, n)
            if ~(isscalar(first) && first >= 1 && first == round(first)) || ~(isscalar(n) && n >= 0)
                error('plenvar:badArgument', 'FIRST must be a whole number from 1 on and N a count');
            end
            n = min(n, entry.count - first + 1);
            if n <= 0
                bytes = zeros(0, 1, 'uint8');
                return;
            end
            file = fopen(entry.path, 'r');
            if file < 0
                error('plenvar:recording', 'cannot read %s', entry.path);
            end
            closer = onCleanup(@() fclose(file));
            fseek(file, (first - 1) * entry.size, 'bof');
            bytes = fread(file, n * entry.size, '*uint8');
            if numel(bytes) ~= n * entry.size
                error('plenvar:recording', '%s ended early', entry.path);
            end
        end
    end

    methods (Static, Access = private)
        function info = readManifest(folder)
            path = fullfile(folder, 'session.json');
            if ~isfile(path)
                error('plenvar:recording', '%s holds no session.json: not a recording', folder);
            end
            try
                info = jsondecode(fileread(path));
            catch err
                error('plenvar:recording', 'cannot read %s: %s', path, err.message);
            end
            if ~isstruct(info) || ~isfield(info, 'format') || ~strcmp(info.format, 'plenvar-recording')
                error('plenvar:recording', '%s is not the manifest of a recording', path);
            end
            if ~isfield(info, 'version') || ~isequal(info.version, 1)
                error('plenvar:recording', '%s has a version this reader does not know', path);
            end
            if ~isfield(info, 'objects')
                info.objects = [];
            end
            info.complete = isfield(info, 'complete') && isequal(info.complete, true);
        end

        % One object of the manifest with what its file holds.
        function entry = entry(folder, listed, types, complete)
            required = {'name', 'type', 'file', 'record_size'};
            if ~isstruct(listed) || ~all(isfield(listed, required))
                error('plenvar:recording', 'an object of the manifest lacks one of: %s', strjoin(required, ', '));
            end
            type = types(strcmp({types.typeName}, listed.type));
            if isempty(type) || listed.record_size ~= type.recordSize
                error('plenvar:recording', 'object ''%s'': type %s with records of %g bytes is not known', ...
                    listed.name, plenvar.Recording.show(listed.type), listed.record_size);
            end
            % The manifest names a file in the folder itself, nothing else.
            if ~ischar(listed.file) || isempty(listed.file) || any(ismember(listed.file, '/\:')) ...
                    || any(listed.file < ' ') || any(strcmp(listed.file, {'.', '..'}))
                error('plenvar:recording', 'object ''%s'': %s is not a file name in the folder', ...
                    listed.name, plenvar.Recording.show(listed.file));
            end
            path = fullfile(folder, listed.file);
            found = dir(path);
            if numel(found) ~= 1 || found.isdir
                error('plenvar:recording', 'object ''%s'': its file %s is missing', listed.name, path);
            end
            bytes = found.bytes;
            count = floor(bytes / type.recordSize);
            left = bytes - count * type.recordSize;
            if complete && isfield(listed, 'records') && isnumeric(listed.records) && ~isempty(listed.records)
                if count < listed.records
                    error('plenvar:recording', '%s holds %d records; the manifest of the complete recording says %d', ...
                        path, count, listed.records);
                end
                count = listed.records;
            elseif left > 0
                warning('plenvar:partialRecord', '%s ends in a partial record (%d bytes), which is ignored', path, left);
            end
            frequency = 0;
            if isfield(listed, 'sampling_frequency') && isnumeric(listed.sampling_frequency) ...
                    && isscalar(listed.sampling_frequency)
                frequency = double(listed.sampling_frequency);
            end
            entry = struct('name', listed.name, 'type', listed.type, 'short', type.shortName, 'path', path, ...
                'size', type.recordSize, 'count', count, 'frequency', frequency);
        end

        % jsondecode gives a struct array for objects of the same keys and a
        % cell for objects that differ.
        function list = asCell(objects)
            if iscell(objects)
                list = objects(:)';
            elseif isstruct(objects)
                list = num2cell(objects(:)');
            else
                list = {};
            end
        end

        function text = show(value)
            if ischar(value)
                text = value;
            else
                text = ['(a ' class(value) ')'];
            end
        end
    end
end
