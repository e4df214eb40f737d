/*
 * Ties each record type to the columns, keys and indexes of its table. A type's binding is the
 * single source: allFields and the lists without `id` are derived from it, and
 * CreateDomainDbSchema creates the tables from the same types. Bindings and lists are
 * function-local statics, so the first call builds them, in whatever order they are asked for, and
 * later calls return the same object. A member that is added to a record but not to its binding is
 * not stored.
 */
#include "core/db/DomainRecords.h"

namespace vesta::db {

// The field list of record type T, built once per process.
#define VESTA_DB_DEFINE_BINDING_ACCESS(T)                                     \
    const Fields& T::allFields() {                                            \
        static const Fields fields = AllFieldsOf(getObjectRelationBinding()); \
        return fields;                                                        \
    }

// vesta_key is the primary key, so a key has one value at most. The table has the key column first
// although the class declares the value first: the order of the Column calls counts, not the order
// of the members.
const TableBinding& Meta::getObjectRelationBinding() {
    // PrimaryKey and Unique name no column; they apply to the Column call just before them. Moving
    // a Column line without its qualifier therefore moves the constraint to another column.
    static const TableBinding binding = BindingBuilder<Meta>()
                                            .Column<&Meta::vesta_key>("vesta_key")
                                            .PrimaryKey()
                                            .Column<&Meta::vesta_value>("vesta_value")
                                            .Build();
    // The reference is to the static object, so callers may keep it and need not copy the binding.
    return binding;
}
// Supplies Meta::allFields. Its first call also builds the binding if nothing has asked for it
// yet, so neither function has to be called before the other.
VESTA_DB_DEFINE_BINDING_ACCESS(Meta)

const TableBinding& Domain::getObjectRelationBinding() {
    // The id is assigned by the database through AUTOINCREMENT, which does not hand out the id of
    // a deleted row again. domain_code and public_key are unique each on its own, not as a pair: a
    // second row collides if it repeats either one. ReadDomainByCode relies on the first of these
    // when it takes the front row as the only match.
    static const TableBinding binding = BindingBuilder<Domain>()
                                            .Column<&Domain::id>("id")
                                            .PrimaryKey(true, true)
                                            .Column<&Domain::domain_code>("domain_code")
                                            .Unique()
                                            .Column<&Domain::name>("name")
                                            .Column<&Domain::creator>("creator")
                                            .Column<&Domain::status>("status")
                                            .Column<&Domain::sync_status>("sync_status")
                                            .Column<&Domain::read_status>("read_status")
                                            .Column<&Domain::payer>("payer")
                                            .Column<&Domain::is_archived>("is_archived")
                                            .Column<&Domain::domain_type>("domain_type")
                                            .Column<&Domain::description>("description")
                                            .Column<&Domain::public_key>("public_key")
                                            .Unique()
                                            .Column<&Domain::private_key>("private_key")
                                            .Column<&Domain::created_at>("created_at")
                                            .Column<&Domain::updated_at>("updated_at")
                                            .Build();
    return binding;
}
VESTA_DB_DEFINE_BINDING_ACCESS(Domain)

const TableBinding& Instance::getObjectRelationBinding() {
    // instance_code identifies one row, while domain_code is only indexed, so a domain can have
    // many instances. The columns volumn_id and volumn_size are spelled differently from volume_id
    // in InstanceVolumeBinding; a condition on this table has to use this spelling, and
    // column::kVolumeId does not match it. Changing the string would name a different column from
    // the one that existing databases hold.
    static const TableBinding binding = BindingBuilder<Instance>()
                                            .Column<&Instance::id>("id")
                                            .PrimaryKey(true, true)
                                            .Column<&Instance::instance_code>("instance_code")
                                            .Unique()
                                            .Column<&Instance::domain_code>("domain_code")
                                            .Column<&Instance::status>("status")
                                            .Column<&Instance::sync_status>("sync_status")
                                            .Column<&Instance::read_status>("read_status")
                                            .Column<&Instance::name>("name")
                                            .Column<&Instance::creator>("creator")
                                            .Column<&Instance::disk_partition>("disk_partition")
                                            .Column<&Instance::created_at>("created_at")
                                            .Column<&Instance::volumn_id>("volumn_id")
                                            .Column<&Instance::volumn_size>("volumn_size")
                                            .Column<&Instance::auth_file>("auth_file")
                                            .Column<&Instance::acl>("acl")
                                            .Column<&Instance::extra>("extra")
                                            .Column<&Instance::expire_at>("expire_at")
                                            .Index("_domain_code_index", {{"domain_code", false}})
                                            .Index("_volumn_id_index", {{"volumn_id", false}})
                                            .Build();
    return binding;
}
VESTA_DB_DEFINE_BINDING_ACCESS(Instance)

const TableBinding& VisibleUser::getObjectRelationBinding() {
    // Nothing but id is unique, so one auth_user_id may appear under several domains, and even
    // twice under the same one. That is why ReadVisibleUserByAuthUserId has to choose among rows.
    // The domain_code index serves the read, the delete and the change of code by domain, and the
    // auth_user_id index serves the look-up by user. "_domain_code_index" is used for Instance
    // too, and SQLite wants index names unique within a database, so these strings can't be the
    // full names.
    static const TableBinding binding = BindingBuilder<VisibleUser>()
                                            .Column<&VisibleUser::id>("id")
                                            .PrimaryKey(true, true)
                                            .Column<&VisibleUser::domain_code>("domain_code")
                                            .Column<&VisibleUser::account>("account")
                                            .Column<&VisibleUser::auth_user_id>("auth_user_id")
                                            .Column<&VisibleUser::auth_user_name>("auth_user_name")
                                            .Index("_domain_code_index", {{"domain_code", false}})
                                            .Index("_auth_user_id_index", {{"auth_user_id", false}})
                                            .Build();
    return binding;
}
VESTA_DB_DEFINE_BINDING_ACCESS(VisibleUser)

const TableBinding& Audit::getObjectRelationBinding() {
    // apply_code is unique, so an application has one row. In the two-column indexes the leading
    // column decides what they can serve: the first helps a search by domain_code alone or by
    // domain_code with apply_type, the second does the same for instance_code. Neither gives an
    // ordinary seek on apply_type alone, and swapping the pairs would lose the searches by code
    // alone.
    static const TableBinding binding =
        BindingBuilder<Audit>()
            .Column<&Audit::id>("id")
            .PrimaryKey(true, true)
            .Column<&Audit::apply_code>("apply_code")
            .Unique()
            .Column<&Audit::apply_type>("apply_type")
            .Column<&Audit::instance_code>("instance_code")
            .Column<&Audit::domain_code>("domain_code")
            .Column<&Audit::applicant>("applicant")
            .Column<&Audit::file_count>("file_count")
            .Column<&Audit::total_file_size>("total_file_size")
            .Column<&Audit::status>("status")
            .Column<&Audit::sync_status>("sync_status")
            .Column<&Audit::read_status>("read_status")
            .Column<&Audit::apply_time>("apply_time")
            .Column<&Audit::reason>("reason")
            .Column<&Audit::file_paths>("file_paths")
            .Index("_domain_code_apply_type_index", {{"domain_code", false}, {"apply_type", false}})
            .Index("_instance_code_apply_type_index",
                   {{"instance_code", false}, {"apply_type", false}})
            .Build();
    return binding;
}
VESTA_DB_DEFINE_BINDING_ACCESS(Audit)

const TableBinding& Message::getObjectRelationBinding() {
    // PrimaryKey is called without the two flags that the other id columns have, so the id is the
    // caller's to set and not one assigned by AUTOINCREMENT. Records left at the default id 0
    // would share one key. message_code is indexed but not unique, so a search by it may return
    // several rows.
    static const TableBinding binding = BindingBuilder<Message>()
                                            .Column<&Message::id>("id")
                                            .PrimaryKey()
                                            .Column<&Message::recipient>("recipient")
                                            .Column<&Message::message_code>("message_code")
                                            .Column<&Message::content>("content")
                                            .Column<&Message::type>("type")
                                            .Column<&Message::time>("time")
                                            .Column<&Message::read_status>("read_status")
                                            .Column<&Message::created_at>("created_at")
                                            .Index("_message_code_index", {{"message_code", false}})
                                            .Build();
    return binding;
}
VESTA_DB_DEFINE_BINDING_ACCESS(Message)

const TableBinding& EncryptRecord::getObjectRelationBinding() {
    // Only id is unique, so the same src_path can be recorded any number of times, each time as a
    // row of its own. The index on created_at lets rows be read by time without sorting the whole
    // table.
    static const TableBinding binding = BindingBuilder<EncryptRecord>()
                                            .Column<&EncryptRecord::id>("id")
                                            .PrimaryKey(true, true)
                                            .Column<&EncryptRecord::domain_code>("domain_code")
                                            .Column<&EncryptRecord::src_path>("src_path")
                                            .Column<&EncryptRecord::dst_path>("dst_path")
                                            .Column<&EncryptRecord::size>("size")
                                            .Column<&EncryptRecord::created_at>("created_at")
                                            .Column<&EncryptRecord::ok>("ok")
                                            .Column<&EncryptRecord::error>("error")
                                            .Index("_created_at_index", {{"created_at", true}})
                                            .Build();
    return binding;
}
VESTA_DB_DEFINE_BINDING_ACCESS(EncryptRecord)

const TableBinding& TransferRecord::getObjectRelationBinding() {
    // transfer_id is indexed but not unique: the table accepts several rows with the same one, and
    // code that searches by it must be ready for a list. A plain insert therefore adds a row and
    // does not update an earlier one for that transfer.
    static const TableBinding binding = BindingBuilder<TransferRecord>()
                                            .Column<&TransferRecord::id>("id")
                                            .PrimaryKey(true, true)
                                            .Column<&TransferRecord::transfer_id>("transfer_id")
                                            .Column<&TransferRecord::direction>("direction")
                                            .Column<&TransferRecord::file_path>("file_path")
                                            .Column<&TransferRecord::file_name>("file_name")
                                            .Column<&TransferRecord::size>("size")
                                            .Column<&TransferRecord::bytes>("bytes")
                                            .Column<&TransferRecord::room_code>("room_code")
                                            .Column<&TransferRecord::domain_code>("domain_code")
                                            .Column<&TransferRecord::instance_code>("instance_code")
                                            .Column<&TransferRecord::started_at>("started_at")
                                            .Column<&TransferRecord::finished_at>("finished_at")
                                            .Column<&TransferRecord::status>("status")
                                            .Column<&TransferRecord::error>("error")
                                            .Index("_transfer_id_index", {{"transfer_id", false}})
                                            .Index("_started_at_index", {{"started_at", true}})
                                            .Build();
    return binding;
}
VESTA_DB_DEFINE_BINDING_ACCESS(TransferRecord)

const TableBinding& InstanceVolumeBinding::getObjectRelationBinding() {
    // The instance code itself is the key and there is no numeric id, so an instance has one
    // binding at most and this type needs no list without `id`. The other three columns are
    // indexed but may repeat. The starting phase "prebind_ready" comes from the member's
    // initialiser in the class; the binding declares no column default, so a row written without a
    // record object does not get it.
    static const TableBinding binding =
        BindingBuilder<InstanceVolumeBinding>()
            .Column<&InstanceVolumeBinding::instance_code>("instance_code")
            .PrimaryKey()
            .Column<&InstanceVolumeBinding::prebind_uuid>("prebind_uuid")
            .Column<&InstanceVolumeBinding::volume_id>("volume_id")
            .Column<&InstanceVolumeBinding::phase>("phase")
            .Index("_prebind_uuid_index", {{"prebind_uuid", false}})
            .Index("_volume_id_index", {{"volume_id", false}})
            .Index("_phase_index", {{"phase", false}})
            .Build();
    return binding;
}
// The last use of the macro, which is undefined right after; a record type added to this file
// needs its own use above that point, or its allFields stays undefined.
VESTA_DB_DEFINE_BINDING_ACCESS(InstanceVolumeBinding)

#undef VESTA_DB_DEFINE_BINDING_ACCESS

const Fields& DomainFieldsWithoutId() {
    // Taken from the binding by removing one name, so a new column joins the list by itself:
    // Domain binds 15 columns and 14 remain. The string must equal the name given to Column.
    // SaveDomain uses this list for records with id 0.
    static const Fields fields = FieldsWithout(Domain::getObjectRelationBinding(), "id");
    return fields;
}

// 15 of the 16 bound columns; instance_code stays in, so a collision on it is still detected when
// the id is left to the database.
const Fields& InstanceFieldsWithoutId() {
    static const Fields fields = FieldsWithout(Instance::getObjectRelationBinding(), "id");
    return fields;
}

// 7 of the 8 bound columns. The record's own id member is not written, whatever it holds.
const Fields& EncryptRecordFieldsWithoutId() {
    static const Fields fields = FieldsWithout(EncryptRecord::getObjectRelationBinding(), "id");
    return fields;
}

// 13 of the 14 bound columns, with transfer_id among them; that is the caller's identifier and has
// nothing to do with the assigned id.
const Fields& TransferRecordFieldsWithoutId() {
    static const Fields fields = FieldsWithout(TransferRecord::getObjectRelationBinding(), "id");
    return fields;
}

// This is where each type is paired with its table name, so a type left out has a binding but no
// table. No transaction is opened here: if creating the Instance table fails, the meta and domain
// tables stay, the remaining ones are not tried, and a later call goes through the whole chain
// again.
bool CreateDomainDbSchema(Database& database) {
    return database.CreateTable<Meta>(kMetaTable) && database.CreateTable<Domain>(kDomainTable) &&
           database.CreateTable<Instance>(kInstanceTable) &&
           database.CreateTable<VisibleUser>(kVisibleUserTable) &&
           database.CreateTable<Audit>(kAuditTable) &&
           database.CreateTable<Message>(kMessageTable) &&
           database.CreateTable<EncryptRecord>(kEncryptRecordTable) &&
           database.CreateTable<TransferRecord>(kTransferRecordTable) &&
           database.CreateTable<InstanceVolumeBinding>(kInstanceVolumeBindingTable);
}

}  // namespace vesta::db
